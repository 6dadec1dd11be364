/*
 * Carries out the setting tables. Each row holds a key and a pointer to member inside a variant,
 * and each operation walks a table, visits that pointer and chooses its handling from the field's
 * type at compile time: bool, integer other than bool, or text. ReadSettings and WriteSettings
 * move values between an IniFile and an owner. ApplyDefaults and CopySettings reset or copy only
 * the fields that have rows. SetSettingText, SetSettingNumber, ApplyFormValue and PageText handle
 * one row at a time for the query, the settings form and the pages. The templates are defined here
 * and instantiated at the end for protocol::ServerData and MainConfig only.
 */
#include "host/settings_table.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "host/main_config.h"
#include "host/server_object.h"

namespace voxhall::host {

namespace {

using protocol::ServerData;

// Section names for the main configuration rows; the server rows leave section empty and so take
// whatever section the caller passes.
constexpr std::string_view kMain = "Main Config";
constexpr std::string_view kWebPost = "WebPost";

// The per-server section. Bounds INT32 on the port only say that a value
// outside the field's type is clamped, not cut.
const ServerSetting kServerSettings[] = {
    {.key = "ServerName", .field = &ServerData::ServerName,
     .query_variable = "servername", .query_value = QueryValue::Rest,
     .form_field = "SERVERNAME", .form_value = FormValue::Text,
     .placeholder = "%%SERVERNAME%%", .page_value = PageValue::Text},
    {.key = "ServerType", .field = &ServerData::ServerType},
    {.key = "ServerWelcomeMessage", .field = &ServerData::WelcomeMessage,
     .text_default = kDefaultWelcomeMessage,
     .query_variable = "serverwelcomemsg", .query_value = QueryValue::Rest,
     .form_field = "SERVERWELCOMEMESSAGE", .form_value = FormValue::Text,
     .placeholder = "%%SERVERWELCOMEMESSAGE%%", .page_value = PageValue::Text},
    {.key = "ServerMaxUsers", .field = &ServerData::MaxUsers, .min = 0, .max = 65535,
     .query_variable = "maxuser", .query_value = QueryValue::Number,
     .form_field = "SERVERMAXUSERS", .form_value = FormValue::Number,
     .placeholder = "%%SERVERMAXUSERS%%", .page_value = PageValue::Text},
    {.key = "ServerUDPPort", .field = &ServerData::UDPPort, .min = INT32_MIN, .max = INT32_MAX,
     .placeholder = "%%SERVERUDPPORT%%", .page_value = PageValue::Text},
    {.key = "ServerPassword", .field = &ServerData::Password,
     .query_variable = "serverpassword", .query_value = QueryValue::WordOrClear,
     .form_field = "SERVERPASSWORD", .form_value = FormValue::Trimmed,
     .placeholder = "%%SERVERPASSWORD%%", .page_value = PageValue::Text},
    {.key = "ServerFlags", .field = &ServerData::ServerFlags},
    {.key = "AllowCodecCelp51", .field = &ServerData::AllowCodecCelp51,
     .form_field = "CODECCelp51", .form_value = FormValue::Checkbox,
     .placeholder = "%%SERVERCFG_CODEC_Celp51_SELECTED%%", .page_value = PageValue::Checked},
    {.key = "AllowCodecCelp63", .field = &ServerData::AllowCodecCelp63,
     .form_field = "CODECCelp63", .form_value = FormValue::Checkbox,
     .placeholder = "%%SERVERCFG_CODEC_Celp63_SELECTED%%", .page_value = PageValue::Checked},
    {.key = "AllowCodecGSM148", .field = &ServerData::AllowCodecGSM148,
     .form_field = "CODECGSM148", .form_value = FormValue::Checkbox,
     .placeholder = "%%SERVERCFG_CODEC_GSM148_SELECTED%%", .page_value = PageValue::Checked},
    {.key = "AllowCodecGSM164", .field = &ServerData::AllowCodecGSM164,
     .form_field = "CODECGSM164", .form_value = FormValue::Checkbox,
     .placeholder = "%%SERVERCFG_CODEC_GSM164_SELECTED%%", .page_value = PageValue::Checked},
    {.key = "AllowCodecWindowsCELP52", .field = &ServerData::AllowCodecWindowsCELP52,
     .form_field = "CODECWindowsCELP52", .form_value = FormValue::Checkbox,
     .placeholder = "%%SERVERCFG_CODEC_WindowsCELP52_SELECTED%%", .page_value = PageValue::Checked},
    {.key = "WebPost_LinkURL", .field = &ServerData::LinkURL,
     .query_variable = "webpostlinkurl", .query_value = QueryValue::Word,
     .form_field = "SERVERWEBPOSTLINKURL", .form_value = FormValue::Trimmed,
     .placeholder = "%%SERVERWEBPOSTLINKURL%%", .page_value = PageValue::Text},
};

// Every row here names its section and sets no min or max, so ReadSettings reads the integer rows
// without clamping and keeps the low bits their field's type holds; a row without .cut or .trim is
// stored as read.
const MainConfigSetting kMainConfigSettings[] = {
    {.section = kMain, .key = "ExternalIPDectection", .field = &MainConfig::ExternalIPDetection},
    {.section = kMain, .key = "ExternalIPCheckURL", .field = &MainConfig::ExternalIPCheckURL,
     .cut = 255, .trim = true},
    {.section = kMain, .key = "HTTPServer Port", .field = &MainConfig::HTTPServerPort},
    {.section = kMain, .key = "HTTPServer Enabled", .field = &MainConfig::HTTPServerEnabled},
    {.section = kMain, .key = "HTTPServer TLS", .field = &MainConfig::HTTPServerTLS},
    {.section = kMain, .key = "HTTPServer Certificate", .field = &MainConfig::HTTPServerCertificate,
     .trim = true},
    {.section = kMain, .key = "HTTPServer PrivateKey", .field = &MainConfig::HTTPServerPrivateKey,
     .trim = true},
    {.section = kMain, .key = "DateTimeFormat", .field = &MainConfig::DateTimeFormat},
    {.section = kMain, .key = "TCPQueryPort", .field = &MainConfig::TCPQueryPort},
    {.section = kMain, .key = "BoundToIp", .field = &MainConfig::BoundToIp, .trim = true},
    {.section = kMain, .key = "MetricsToken", .field = &MainConfig::MetricsToken, .trim = true},
    {.section = kWebPost, .key = "AdminEmail", .field = &MainConfig::AdminEmail, .cut = 255,
     .trim = true},
    {.section = kWebPost, .key = "ISPLinkURL", .field = &MainConfig::ISPLinkURL, .cut = 255,
     .trim = true},
    {.section = kWebPost, .key = "ISPName", .field = &MainConfig::ISPName, .cut = 29, .trim = true},
    {.section = kWebPost, .key = "ISPCountry", .field = &MainConfig::ISPCountry, .cut = 29,
     .trim = true},
    {.section = kWebPost, .key = "Enabled", .field = &MainConfig::WebPostEnabled},
    {.section = kWebPost, .key = "PostURL", .field = &MainConfig::PostURL, .cut = 255},
};

// Anything not arithmetic counts as text, which among SettingField's alternatives means
// std::string, NameText and LongText.
template <typename T>
constexpr bool kIsText = !std::is_arithmetic_v<T>;

// bool is excluded so that flags never take the integer path; SetSettingNumber tests only this, so
// a number given to a bool row changes nothing.
template <typename T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// std::string is handed back as is; the other text types are read through their str().
template <typename T>
const std::string& TextOf(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else {
    return value.str();
  }
}

// Rows with an empty section use the owner's own section `own`; every MainConfig row names its
// section, so for that table the argument is not used.
template <typename Owner>
std::string_view SectionOf(const Setting<Owner>& row, std::string_view own) {
  return row.section.empty() ? own : row.section;
}

// Calls `f` with the row's field in `owner`.
template <typename Owner, typename OwnerRef, typename F>
void WithField(const Setting<Owner>& row, OwnerRef& owner, F&& f) {
  // std::visit calls `f` with whichever alternative the row holds, so `f` is compiled for every
  // member pointer type, and the if constexpr branches in the callers are what let each of those
  // compile.
  std::visit([&](auto member) { f(owner.*member); }, row.field);
}

}  // namespace

// Spans over static tables: valid for the whole run, in the order the keys are written.
std::span<const ServerSetting> ServerSettings() { return kServerSettings; }
std::span<const MainConfigSetting> MainConfigSettings() { return kMainConfigSettings; }

// Linear search in table order with exact comparison. Rows whose query_value is None never match.
// Every query_variable here is lower case, so an upper-case name finds nothing.
const ServerSetting* FindQueryVariable(std::string_view variable) {
  for (const ServerSetting& row : kServerSettings) {
    if (row.query_value != QueryValue::None && row.query_variable == variable) return &row;
  }
  return nullptr;
}

template <typename Owner>
void ApplyDefaults(std::span<const Setting<Owner>> table, Owner& owner) {
  // A value-initialized owner supplies the initializer defaults; copying only the tabled fields
  // leaves every other field of `owner` as it was.
  const Owner initial{};
  CopySettings(table, initial, owner);
  for (const Setting<Owner>& row : table) {
    // Text defaults then replace the initializer through SetSettingText, so the row's cut applies
    // to them too; on a non-text row that call does nothing.
    if (row.text_default) SetSettingText(row, owner, row.text_default);
  }
}

template <typename Owner>
void ReadSettings(std::span<const Setting<Owner>> table, const common::IniFile& ini,
                  std::string_view section, Owner& owner) {
  for (const Setting<Owner>& row : table) {
    // The row's own section wins over `section`, so one MainConfig pass reads both Main Config and
    // WebPost.
    const std::string_view s = SectionOf(row, section);
    WithField(row, owner, [&](auto& field) {
      using T = std::remove_reference_t<decltype(field)>;
      if constexpr (std::is_same_v<T, bool>) {
        // The field's current value is the fallback, so a missing key keeps whatever the field
        // holds; that is the default only if ApplyDefaults ran first.
        field = ini.ReadBool(s, row.key, field);
      } else if constexpr (kIsInteger<T>) {
        // With min < max the read is clamped, so 70000 for ServerMaxUsers becomes 65535. Otherwise
        // the 64-bit value is converted as is, and 70000 read into a uint16_t field keeps its low
        // 16 bits, 4464.
        const std::int64_t value =
            row.min < row.max ? ReadClampedInteger(ini, s, row.key, field, row.min, row.max)
                              : ini.ReadInteger(s, row.key, field);
        field = static_cast<T>(value);
      } else {
        std::string value = ini.ReadString(s, row.key, TextOf(field));
        // Trim runs before cut, so the characters kept for a cut row, such as the 29 of ISPName,
        // are counted after the blanks at either end are gone.
        if (row.trim) value = common::Trim(value);
        if (row.cut > 0) value = common::CutText(value, row.cut);
        field = value;
      }
    });
  }
}

template <typename Owner>
void WriteSettings(std::span<const Setting<Owner>> table, common::IniFile& ini,
                   std::string_view section, const Owner& owner) {
  // Every row is written, including those still at their default; the section per row follows
  // SectionOf, just as in ReadSettings.
  for (const Setting<Owner>& row : table) {
    const std::string_view s = SectionOf(row, section);
    WithField(row, owner, [&](const auto& field) {
      using T = std::remove_cvref_t<decltype(field)>;
      if constexpr (std::is_same_v<T, bool>) {
        ini.WriteBool(s, row.key, field);
      } else if constexpr (kIsInteger<T>) {
        // Integers go out through WriteInteger whatever their width, with no clamping on the way
        // out.
        ini.WriteInteger(s, row.key, field);
      } else {
        ini.WriteString(s, row.key, TextOf(field));
      }
    });
  }
}

template <typename Owner>
void CopySettings(std::span<const Setting<Owner>> table, const Owner& from, Owner& to) {
  for (const Setting<Owner>& row : table) {
    // Plain member assignment with no trim or cut; values keep exactly what `from` held.
    std::visit([&](auto member) { to.*member = from.*member; }, row.field);
  }
}

template <typename Owner>
void SetSettingText(const Setting<Owner>& row, Owner& owner, std::string_view text) {
  WithField(row, owner, [&](auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    // Only text fields take text; for bool and integer rows the call changes nothing and parses
    // nothing.
    if constexpr (kIsText<T>) {
      // A cut of 0 keeps the whole text here, leaving any limit to the field type's own
      // assignment.
      field = row.cut > 0 ? common::CutText(text, row.cut) : std::string(text);
    }
  });
}

template <typename Owner>
void SetSettingNumber(const Setting<Owner>& row, Owner& owner, std::int64_t value) {
  WithField(row, owner, [&](auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    // Plain static_cast, so an out-of-range value keeps only the low bits; ApplyFormValue checks
    // the bounds before calling this.
    if constexpr (kIsInteger<T>) field = static_cast<T>(value);
  });
}

template <typename Owner>
void ApplyFormValue(const Setting<Owner>& row, Owner& owner, std::string_view value) {
  switch (row.form_value) {
    case FormValue::None:
      return;
    case FormValue::Text:
      return SetSettingText(row, owner, value);
    case FormValue::Trimmed:
      // The text is trimmed before SetSettingText applies the row's cut.
      return SetSettingText(row, owner, common::Trim(value));
    case FormValue::Number: {
      std::uint64_t number = 0;
      const char* end = value.data() + value.size();
      // from_chars into an unsigned type accepts only decimal digits, so a sign, blanks or "0x"
      // fail. ptr != end rejects trailing characters: "12a" parses 12 but stops at 'a', and the
      // field keeps its value. A number beyond uint64_t gives result_out_of_range and is refused
      // as well.
      const auto [ptr, error] = std::from_chars(value.data(), end, number);
      if (value.empty() || error != std::errc() || ptr != end) return;
      // The lower bound is min raised to 0, since the parsed number cannot be negative.
      // ServerMaxUsers takes 0 to 65535, and 65536 keeps the old value. A row whose min and max
      // are both 0 accepts only 0.
      if (number < static_cast<std::uint64_t>(std::max<std::int64_t>(row.min, 0)) ||
          number > static_cast<std::uint64_t>(row.max)) {
        return;
      }
      return SetSettingNumber(row, owner, static_cast<std::int64_t>(number));
    }
    case FormValue::Checkbox:
      WithField(row, owner, [&](auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        // Only exactly "1" turns the flag on; any other value, empty included, turns it off.
        if constexpr (std::is_same_v<T, bool>) field = value == "1";
      });
      return;
  }
}

template <typename Owner>
std::string PageText(const Setting<Owner>& row, const Owner& owner) {
  std::string text;
  WithField(row, owner, [&](const auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<T, bool>) {
      if (row.page_value == PageValue::Checked) {
        // A Checked row yields the word "checked" or nothing, for a placeholder inside the
        // checkbox markup.
        text = field ? "checked" : "";
      } else {
        // A bool row with any other page_value shows 1 or 0.
        text = field ? "1" : "0";
      }
    } else if constexpr (kIsInteger<T>) {
      text = std::to_string(field);
    } else {
      text = TextOf(field);
    }
  });
  return text;
}

// Explicit instantiations of every template above, one line per owner; a call with any other owner
// type has no definition to link against.
#define VOXHALL_SETTINGS_FOR(Owner)                                                              \
  template void ApplyDefaults(std::span<const Setting<Owner>>, Owner&);                         \
  template void ReadSettings(std::span<const Setting<Owner>>, const common::IniFile&,           \
                             std::string_view, Owner&);                                         \
  template void WriteSettings(std::span<const Setting<Owner>>, common::IniFile&,                \
                              std::string_view, const Owner&);                                  \
  template void CopySettings(std::span<const Setting<Owner>>, const Owner&, Owner&);            \
  template void SetSettingText(const Setting<Owner>&, Owner&, std::string_view);                \
  template void SetSettingNumber(const Setting<Owner>&, Owner&, std::int64_t);                  \
  template void ApplyFormValue(const Setting<Owner>&, Owner&, std::string_view);                \
  template std::string PageText(const Setting<Owner>&, const Owner&);

VOXHALL_SETTINGS_FOR(protocol::ServerData)
VOXHALL_SETTINGS_FOR(MainConfig)

#undef VOXHALL_SETTINGS_FOR

}  // namespace voxhall::host
