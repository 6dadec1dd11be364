// The settings of the configuration file, one table per section: for each
// key the field that holds it, its default, its bounds or length, whether it
// is trimmed, and how the administration interfaces name it (the query's
// `set` variable, the web settings form's field, the page placeholder).
// Loading, clamping, writing back, `set`, the settings form and the page
// values all walk these tables, so a new setting is one row.
//
// The field's type is the setting's type: bool (written 0 or 1), an integer
// type (read as a decimal or hexadecimal integer), or text. A default left out
// of a row is the field's own initializer.
//
// Thread safety: the tables are constant; the functions touch only the
// objects they are given, so any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/ini_file.h"
#include "common/text.h"
#include "host/settings.h"
#include "protocol/server_data.h"

namespace voxhall::host {

template <typename Owner>
using SettingField =
    std::variant<bool Owner::*, std::uint16_t Owner::*, std::int32_t Owner::*,
                 std::int64_t Owner::*, std::string Owner::*, common::NameText Owner::*,
                 common::LongText Owner::*>;

// How the query's `set <variable> <value>` gives the value.
enum class QueryValue {
  None,         // not a `set` variable
  Word,         // the first word after the variable
  WordOrClear,  // the first word; "#CLEAR#" empties the setting
  Rest,         // every word after the variable, joined by single blanks
  Number,       // a decimal integer within the row's bounds; anything else is refused
};

// How the web settings form gives the value.
enum class FormValue {
  None,      // not on the form
  Text,      // as sent
  Trimmed,   // without blanks and control characters at either end
  Number,    // unsigned decimal digits within the row's bounds; anything else keeps the value
  Checkbox,  // "1" is on, anything else (also a missing field) off
};

// How a page shows the value.
enum class PageValue {
  None,
  Text,     // the text, or the integer in decimal
  Checked,  // "checked" when on, else empty
};

template <typename Owner>
struct Setting {
  // The section; empty: the owner's own section (a virtual server's).
  std::string_view section = {};
  std::string_view key;
  SettingField<Owner> field;
  // Texts: the default; null keeps the field's initializer.
  const char* text_default = nullptr;
  // Integers: with min < max, a value outside [min, max] is clamped with a
  // warning. Otherwise the value keeps the low bits that fit the field.
  std::int64_t min = 0;
  std::int64_t max = 0;
  // Texts: at most this many characters are kept (0: the field's own limit).
  std::size_t cut = 0;
  // Texts: blanks and control characters at either end are dropped when read.
  bool trim = false;

  std::string_view query_variable = {};  // lower case
  QueryValue query_value = QueryValue::None;
  std::string_view form_field = {};
  FormValue form_value = FormValue::None;
  std::string_view placeholder = {};
  PageValue page_value = PageValue::None;
};

using ServerSetting = Setting<protocol::ServerData>;
using MainConfigSetting = Setting<MainConfig>;

// A virtual server's section ("server_cfg <name>"), in the order its keys
// are written.
std::span<const ServerSetting> ServerSettings();
// "Main Config" and "WebPost", in the order their keys are written.
std::span<const MainConfigSetting> MainConfigSettings();

// The row of query variable `variable` (lower case); null when there is none.
const ServerSetting* FindQueryVariable(std::string_view variable);

// Sets every field of the table to its default.
template <typename Owner>
void ApplyDefaults(std::span<const Setting<Owner>> table, Owner& owner);
// Reads every key of the table; a missing key keeps the field's value.
// `section` names the owner's own section. Integers are clamped or cut to
// their field, texts trimmed and cut as the rows say. Throws what the file
// throws.
template <typename Owner>
void ReadSettings(std::span<const Setting<Owner>> table, const common::IniFile& ini,
                  std::string_view section, Owner& owner);
// Writes every key of the table in table order (not flushed).
template <typename Owner>
void WriteSettings(std::span<const Setting<Owner>> table, common::IniFile& ini,
                   std::string_view section, const Owner& owner);
// Copies the table's fields, and only those, from `from` to `to`.
template <typename Owner>
void CopySettings(std::span<const Setting<Owner>> table, const Owner& from, Owner& to);

// Sets one field: a text is cut to the field, a number converted to the
// field's type, a flag set from `on`. A value of another type than the
// field's is ignored.
template <typename Owner>
void SetSettingText(const Setting<Owner>& row, Owner& owner, std::string_view text);
template <typename Owner>
void SetSettingNumber(const Setting<Owner>& row, Owner& owner, std::int64_t value);

// Applies the settings form's field `value` to the row's field as the row's
// form_value says.
template <typename Owner>
void ApplyFormValue(const Setting<Owner>& row, Owner& owner, std::string_view value);

// The value as the row's page_value shows it.
template <typename Owner>
std::string PageText(const Setting<Owner>& row, const Owner& owner);

}  // namespace voxhall::host
