/*
 * Builds the desktop window and moves it through three states: the splash shown by ShowSplash,
 * then either hidden behind the notification-area icon or turned into a status window when
 * EndSplash runs, and finally the shut-down in closeEvent. ServerStarted starts the splash timer,
 * and the splash ends when that timer fires or on an early click. Ending the splash starts the
 * first address check, whose Finished signal rebuilds the "Your Ip's" submenu and the status line.
 * The tray icon, the status window's menu button and its right click all open the one popup menu.
 */
#include "desktop/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "host/version.h"

// The pictures are compiled into this static library; their registration
// must be called by name, since nothing else pulls it into the program.
static void InitDesktopIcons() { Q_INIT_RESOURCE(desktop_icons); }

namespace voxhall::desktop {

namespace {

constexpr int kSplashWidth = 250;
constexpr int kSplashHeight = 200;
// The version text ends at this point of the picture, right-aligned.
constexpr int kVersionRight = 238;
constexpr int kVersionTop = 138;
// Longest address caption; the external one is whatever the web service said.
constexpr int kMaxAddressLength = 64;

// One file per size under a single icon lets the platform pick the nearest size; for example, a
// 22-pixel panel slot takes voxhall-22.png instead of scaling another picture.
QIcon MarkIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    icon.addFile(QString(":/desktop/voxhall-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

QIcon MenuIcon(const char* name) { return QIcon(QString(":/desktop/%1.png").arg(name)); }

// Menu captions treat "&" as the accelerator marker; an address shows it as is.
QString Caption(const QString& text) {
  // The text is copied first because replace changes the string in place; for example, "a&b"
  // becomes "a&&b", which the menu shows as "a&b" with no underlined key.
  QString caption = text;
  return caption.replace('&', "&&");
}

}  // namespace

QUrl AdministrationUrl(std::int64_t port, bool tls) {
  return QUrl(QString("%1://127.0.0.1:%2/").arg(tls ? "https" : "http").arg(port));
}

SplashPicture::SplashPicture(QWidget* parent) : QLabel(parent) {}

void SplashPicture::mousePressEvent(QMouseEvent* event) {
  // Only the left button reports a click, and the event still goes on to QLabel so that its own
  // handling is kept.
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

MainWindow::MainWindow(MainWindowOptions options)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      options_(std::move(options)),
      ip_check_(options_.check_addresses) {
  // This runs before any ":/desktop/" path below is loaded, because the window icon and the splash
  // pixmap are read from these resources.
  InitDesktopIcons();
  setObjectName("formMain");
  setWindowTitle("Voxhall Server");
  setWindowIcon(MarkIcon());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // SetFixedSize makes the window take its contents' size hint, so showing the status bar and
  // calling adjustSize grows the window to fit.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  picture_ = new SplashPicture(this);
  picture_->setObjectName("imgFlash");
  picture_->setPixmap(QPixmap(":/desktop/splash.png"));
  picture_->setFixedSize(kSplashWidth, kSplashHeight);
  layout->addWidget(picture_);
  connect(picture_, &SplashPicture::clicked, this, &MainWindow::imgFlashClick);

  // The label is a child of the picture and is not in the layout, so it sits over the image at
  // fixed coordinates.
  version_label_ = new QLabel(QString::fromStdString(host::VersionText()), picture_);
  version_label_->setObjectName("lbVersion");
  version_label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  version_label_->setStyleSheet("color: #dfe9f5; font-size: 11px;");
  version_label_->setGeometry(0, kVersionTop, kVersionRight, 16);
  // Clicks pass through the label to the picture, so a click on the version text still ends the
  // splash.
  version_label_->setAttribute(Qt::WA_TransparentForMouseEvents);

  BuildMenu();
  BuildStatusBar();
  layout->addWidget(status_bar_);

  splash_timer_.setObjectName("timerSplash");
  splash_timer_.setSingleShot(true);
  connect(&splash_timer_, &QTimer::timeout, this, &MainWindow::timerSplashTimer);
  connect(&ip_check_, &IpCheckThread::Finished, this, &MainWindow::RebuildAddressMenu);

  // Without a notification area no tray icon is made and tray_icon_ stays null, and each later use
  // checks for that.
  if (options_.tray_available) {
    tray_icon_ = new QSystemTrayIcon(MarkIcon(), this);
    tray_icon_->setObjectName("TrayBarIcon");
    tray_icon_->setToolTip("Voxhall Server");
    tray_icon_->setContextMenu(&popup_menu_);
    // Many Linux panels open nothing on a left click; the menu is all there is.
    connect(tray_icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger) popup_menu_.popup(QCursor::pos());
            });
  }
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenu() {
  popup_menu_.setObjectName("PopupMenu");
  // The action is kept in administration_ so that ServerStarted can grey it out; the address
  // submenu stays empty until a check finishes.
  administration_ = popup_menu_.addAction(MenuIcon("administration"), "&Administration", this,
                                          &MainWindow::Administration1Click);
  administration_->setObjectName("Administration1");
  popup_menu_.addSeparator()->setObjectName("N1");

  address_menu_.setObjectName("IPS");
  address_menu_.setTitle("Your Ip's");
  address_menu_.setIcon(MenuIcon("addresses"));
  address_menu_.setToolTipsVisible(true);
  popup_menu_.addMenu(&address_menu_)->setObjectName("IPS");

  popup_menu_.addSeparator()->setObjectName("N2");
  popup_menu_.addAction(MenuIcon("exit"), "&Exit", this, &MainWindow::Shutdown1Click)
      ->setObjectName("Shutdown1");
}

void MainWindow::BuildStatusBar() {
  status_bar_ = new QWidget(this);
  status_bar_->setObjectName("statusBar");
  status_bar_->setAttribute(Qt::WA_StyledBackground);
  // The bar has the splash's width, so the status window keeps the picture's width. The bar stays
  // hidden until ShowStatus.
  status_bar_->setFixedWidth(kSplashWidth);
  status_bar_->setStyleSheet(
      "#statusBar { background: #0c1830; border-top: 1px solid #2b5a7a; }"
      "QLabel { color: #dfe9f5; font-size: 11px; }"
      "QLabel#statusText { font-size: 12px; font-weight: bold; }"
      "QLabel#addressesText { color: #9fb6cf; }"
      "QPushButton { color: white; background: #129e98; border: none; border-radius: 4px;"
      "  padding: 5px 10px; font-size: 11px; font-weight: bold; }"
      "QPushButton:hover { background: #17b5ae; }"
      "QPushButton::menu-indicator { width: 0px; }");

  status_text_ = new QLabel("Server running", status_bar_);
  status_text_->setObjectName("statusText");
  addresses_text_ = new QLabel("Addresses: checking...", status_bar_);
  addresses_text_->setObjectName("addressesText");

  menu_button_ = new QPushButton(QString::fromUtf8("Menu \u25be"), status_bar_);
  menu_button_->setObjectName("menuButton");
  // The button opens the same popup menu as the tray icon and the right click.
  menu_button_->setMenu(&popup_menu_);
  menu_button_->setCursor(Qt::PointingHandCursor);

  auto* top = new QHBoxLayout;
  top->addWidget(status_text_, 1);
  top->addWidget(menu_button_);
  auto* rows = new QVBoxLayout(status_bar_);
  rows->setContentsMargins(10, 7, 10, 8);
  rows->setSpacing(5);
  rows->addLayout(top);
  rows->addWidget(addresses_text_);
  status_bar_->hide();
}

void MainWindow::ShowSplash() {
  splash_showing_ = true;
  // adjustSize runs first so that rect() has the splash's size; for example, a 250×200 splash on a
  // 1920×1040 area has centre (124, 99) against (959, 519) and moves to (835, 420).
  adjustSize();
  if (const QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  show();
  if (tray_icon_) tray_icon_->show();
}

void MainWindow::ServerStarted(const host::MainConfig& config) {
  // The menu entry is usable only when the web server is enabled with a positive port; the tip
  // shows the URL only in that case.
  const bool web_running = config.HTTPServerEnabled && config.HTTPServerPort > 0;
  administration_->setEnabled(web_running);
  administration_url_ = AdministrationUrl(config.HTTPServerPort, config.HTTPServerTLS);
  status_text_->setText(
      QString::fromUtf8("<span style='color:#4cd98a'>\u25cf</span>&nbsp;Server running"));
  status_text_->setToolTip(web_running ? administration_url_.toString()
                                       : QString("The web administration is off"));
  // The timer starts only here, so the splash stays up through the whole start-up and then for
  // splash_time, unless a click ends it after the timer has started.
  splash_timer_.start(options_.splash_time);
}

void MainWindow::ServerPortsFailed(const QString& port_lines) {
  status_text_->setText(
      QString::fromUtf8("<span style='color:#e8b33c'>\u25cf</span>&nbsp;Running, a port failed"));
  status_text_->setToolTip(port_lines.trimmed());
}

void MainWindow::timerSplashTimer() { EndSplash(); }

void MainWindow::imgFlashClick() {
  // Only a splash whose timer runs can be ended early: not before the
  // start-up has finished, and only once.
  if (splash_timer_.isActive()) EndSplash();
}

void MainWindow::EndSplash() {
  // splash_showing_ makes the splash end only once, even if the timer and a click both reach this
  // point.
  if (!splash_showing_) return;
  splash_timer_.stop();
  splash_showing_ = false;
  if (tray_icon_) {
    hide();
  } else {
    ShowStatus();
  }
  emit SplashEnded();
  // The first address check starts only now, after the splash has ended.
  miUpdateIps();
}

void MainWindow::ShowStatus() {
  status_showing_ = true;
  // A normal window now: it can be moved, minimised and closed, and closing
  // it ends the server as "&Exit" does.
  const QPoint position = pos();
  // setWindowFlags hides the widget, so the position is saved before it and restored afterwards,
  // and the window is shown again.
  setWindowFlags(Qt::Window);
  status_bar_->show();
  adjustSize();
  move(position);
  show();
}

void MainWindow::miUpdateIps() {
  // Nothing happens while a check runs or after shut-down has begun, so repeated "Update IP's"
  // clicks never start overlapping checks, and no check starts after closeEvent has waited.
  if (ip_check_.Running() || shut_down_) return;
  ip_check_.Start();
}

void MainWindow::RebuildAddressMenu(const masterlist::AddressList& list) {
  address_menu_.clear();
  QStringList shown;
  for (const std::string& address : list.local) {
    AddAddressItem(address, "Local IP", MenuIcon("local-ip"));
    shown << QString::fromStdString(address);
  }
  if (list.show_external) {
    AddAddressItem(list.external, "External IP", MenuIcon("external-ip"));
    // An empty external address still gets a greyed-out menu item but is left out of the status
    // text.
    if (!list.external.empty()) shown << QString::fromStdString(list.external).left(kMaxAddressLength);
  }
  address_menu_.addSeparator();
  address_menu_.addAction(MenuIcon("update"), "Update IP's", this, &MainWindow::miUpdateIps);

  const QString text = "Addresses: " + (shown.isEmpty() ? QString("none") : shown.join(", "));
  addresses_text_->setToolTip(text);
  // The text is elided to the bar's width less its 10-pixel margins on each side; the full text
  // stays in the tooltip.
  addresses_text_->setText(addresses_text_->fontMetrics().elidedText(
      text, Qt::ElideRight, kSplashWidth - 20));
  emit AddressesChanged();
}

void MainWindow::AddAddressItem(const std::string& address, const QString& hint,
                                const QIcon& icon) {
  // The same cut text is shown as the caption, stored as the item's data and copied to the
  // clipboard.
  const QString text = QString::fromStdString(address).left(kMaxAddressLength);
  QAction* item = address_menu_.addAction(icon, Caption(text));
  item->setToolTip(hint);
  item->setStatusTip(hint);
  item->setData(text);
  item->setEnabled(!text.isEmpty());  // nothing to copy
  // The lambda captures the plain text, not the caption with doubled ampersands, so that the plain
  // text is what reaches the clipboard.
  connect(item, &QAction::triggered, this, [this, text] { miExternalIPClick(text); });
}

void MainWindow::miExternalIPClick(const QString& address) {
  QGuiApplication::clipboard()->setText(address);
}

void MainWindow::Administration1Click() {
  // Nothing happens when no opener was given.
  if (options_.open_url) options_.open_url(administration_url_);
}

// Both "&Exit" and the session's end go through close(), so the one sequence in closeEvent runs
// either way.
void MainWindow::Shutdown1Click() { close(); }

void MainWindow::WMQueryEndSession() { close(); }

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Only the status window offers the menu on a right click; the splash ignores it.
  if (status_showing_) popup_menu_.popup(event->globalPos());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The event is always accepted. shut_down_ makes the sequence run once even if "&Exit", the
  // session's end and a stop request all close the window, and it also stops miUpdateIps from
  // starting new checks.
  if (shut_down_) return;
  shut_down_ = true;
  // Stopping the timer keeps a pending splash end from starting an address check during shut-down.
  splash_timer_.stop();
  if (tray_icon_) tray_icon_->hide();
  hide();
  // A running check logs its failure; the log must outlive it.
  ip_check_.Wait();
  if (options_.shutdown) options_.shutdown();
  emit ShutDownFinished();
}

}  // namespace voxhall::desktop
