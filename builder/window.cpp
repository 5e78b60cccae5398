// The main window's widget tree, its build menu and its connections.
#include "builder/window.hpp"

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "builder/log_batch.hpp"
#include "builder/paths.hpp"

namespace builder {

namespace {

// A font of `label`'s family scaled by `factor`, bold.
QFont heading_font(const QLabel* label, double factor) {
  // Scales the label's current font first and only then sets the weight, so the heading keeps the
  // family and size rule of scaled_font.
  QFont font = scaled_font(label->font(), factor);
  font.setWeight(QFont::Bold);
  return font;
}

}  // namespace

QFont scaled_font(QFont font, double factor) {
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * factor);
  else
    font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
  return font;
}

// Secondary text: nine tenths of the default size, wrapped, and drawn in the palette's placeholder
// colour so that it reads as quieter than the normal text.
QLabel* small_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(scaled_font(label->font(), 0.9));
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Builds the page inside a scroll area with the button rows below it, outside that area; the game
// list comes from the sources folder before any widget is made.
Window::Window() {
  games = load_games(source_dir());
  setWindowTitle("Skarnbolt Builder");
  setAcceptDrops(true);
  setMinimumWidth(kWindowMinWidth);

  // The page scrolls where the screen is too short for it; the buttons below it stay in view.
  auto* page = new QWidget;
  auto* content = new QVBoxLayout(page);
  // No bottom margin: the button rows below the scroll area carry the spacing and margin that the
  // page would otherwise need here.
  content->setContentsMargins(22, 20, 22, 0);
  content->setSpacing(14);
  content->addLayout(make_header());
  content->addWidget(make_pages());

  // Stays hidden until there is something to say, so it takes no room on the page.
  message_label = new QLabel(page);
  message_label->setWordWrap(true);
  message_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_label->hide();
  content->addWidget(message_label);

  // Hidden at first; checking it opens the advanced panel through connect_parts.
  advanced_button = new QToolButton(page);
  advanced_button->setText("Advanced");
  advanced_button->setCheckable(true);
  advanced_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  advanced_button->setArrowType(Qt::RightArrow);
  advanced_button->setAutoRaise(true);
  advanced_button->hide();
  content->addWidget(advanced_button, 0, Qt::AlignLeft);

  content->addWidget(make_advanced_panel());
  content->addWidget(make_progress_panel());
  // The log view takes a stretch of 1, so it gets the height that the other parts leave over.
  content->addWidget(make_log_view(), 1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  page_scroll = page_scroll_area(page, this);
  root->addWidget(page_scroll, 1);
  root->addLayout(make_buttons());

  // connect_parts uses the widget pointers that the make_ functions set, so it can only run once
  // all of them have been made.
  connect_parts();
  update_cache_size();
  // Without games, no build can start, and the message names the folder where the sources were
  // looked for.
  if (games.isEmpty()) {
    message_label->setText("The game sources are missing next to the builder: " +
                           QDir::toNativeSeparators(source_dir()));
    message_label->show();
  }
}

QLayout* Window::make_header() {
  auto* header = new QHBoxLayout;
  auto* logo = new QLabel;
  logo->setPixmap(QIcon(":/builder.svg").pixmap(40, 40));
  header->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* name = new QLabel("Skarnbolt Builder");
  name->setFont(heading_font(name, 1.4));
  titles->addWidget(name);
  // Made without a parent: the widget is reparented once the header layout is installed on the
  // window.
  titles->addWidget(
      small_label("Turns a supported game's APK into a game for this computer.", nullptr));
  header->addLayout(titles, 1);
  return header;
}

// By the order in which they are added, the drop area is page 0 and the chosen game's page is page
// 1.
QStackedWidget* Window::make_pages() {
  pages = new QStackedWidget;
  drop_area = new DropArea(pages);
  drop_area->setCursor(Qt::PointingHandCursor);
  drop_area->setMinimumHeight(150);
  drop_area->setAccessibleName("Choose an APK");
  drop_area->setFocusPolicy(Qt::StrongFocus);
  drop_area->on_click = [this] { choose_apk(); };
  pages->addWidget(drop_area);

  auto* game_page = new QWidget(pages);
  auto* game_row = new QHBoxLayout(game_page);
  game_row->setContentsMargins(12, 12, 12, 12);
  game_row->setSpacing(14);
  icon_label = new QLabel(game_page);
  // Fixed at 72 × 72 with scaled contents, so an icon of any size is stretched to that square.
  icon_label->setFixedSize(72, 72);
  icon_label->setScaledContents(true);
  game_row->addWidget(icon_label);
  auto* game_text = new QVBoxLayout;
  game_text->setSpacing(2);
  // This stretch and the one at the end of the column keep the text centred vertically beside the
  // icon.
  game_text->addStretch();
  title_label = new QLabel(game_page);
  title_label->setFont(heading_font(title_label, 1.25));
  game_text->addWidget(title_label);
  info_label = small_label(QString(), game_page);
  game_text->addWidget(info_label);
  auto* another = new QPushButton(QString::fromUtf8("Choose another APK…"), game_page);
  another->setFlat(true);
  another->setCursor(Qt::PointingHandCursor);
  // Link-coloured only while enabled: a disabled button keeps the palette's disabled text.
  another->setStyleSheet(
      "QPushButton { text-align: left; padding: 0; } "
      "QPushButton:enabled { color: palette(link); }");
  connect(another, &QPushButton::clicked, this, [this] { choose_apk(); });
  game_text->addWidget(another, 0, Qt::AlignLeft);
  game_text->addStretch();
  game_row->addLayout(game_text, 1);
  // Same minimum height as the drop area, so switching pages does not change the window's height.
  game_page->setMinimumHeight(150);
  // Fills in the Base colour so the game page looks like the drop area it replaces.
  game_page->setAutoFillBackground(true);
  game_page->setBackgroundRole(QPalette::Base);
  pages->addWidget(game_page);
  return pages;
}

QWidget* Window::make_advanced_panel() {
  advanced_panel = new QWidget;
  advanced_panel->hide();
  auto* advanced = new QVBoxLayout(advanced_panel);
  advanced->setContentsMargins(8, 0, 0, 0);
  advanced->addWidget(new QLabel("<b>Mods</b>", advanced_panel));
  mods_scroll = new QScrollArea(advanced_panel);
  mods_scroll->setFrameShape(QFrame::NoFrame);
  mods_scroll->setWidgetResizable(true);
  mods_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* mods_container = new QWidget;
  mods_layout = new QVBoxLayout(mods_container);
  mods_layout->setContentsMargins(0, 0, 0, 0);
  mods_layout->setSpacing(6);
  mods_scroll->setWidget(mods_container);
  advanced->addWidget(mods_scroll);
  advanced->addWidget(small_label(
      QString::fromUtf8("<b>Android:</b> “Build for Android” installs the game with adb on a "
                        "phone or tablet connected by USB with USB debugging turned on. Without a "
                        "device, the APK is saved to your Downloads folder."),
      advanced_panel));
  advanced->addWidget(small_label(
      "<b>Nintendo Switch:</b> needs a console that runs homebrew. Copy the .nro file into the "
      "folder switch on the SD card and start it from the Homebrew Menu.",
      advanced_panel));
  return advanced_panel;
}

QWidget* Window::make_progress_panel() {
  progress_panel = new QWidget;
  progress_panel->hide();
  auto* progress = new QVBoxLayout(progress_panel);
  progress->setContentsMargins(0, 0, 0, 0);
  auto* bar_row = new QHBoxLayout;
  progress_bar = new QProgressBar(progress_panel);
  // With a maximum of 1000, progress moves in steps of a tenth of a percent, while the "%p %"
  // format shows whole percents.
  progress_bar->setRange(0, 1000);
  progress_bar->setFormat("%p %");
  progress_bar->setTextVisible(true);
  bar_row->addWidget(progress_bar, 1);
  cancel_button = new QPushButton("Cancel", progress_panel);
  bar_row->addWidget(cancel_button);
  progress->addLayout(bar_row);
  auto* status_row = new QHBoxLayout;
  status_label = small_label(QString(), progress_panel);
  status_row->addWidget(status_label, 1);
  eta_label = small_label(QString(), progress_panel);
  eta_label->setAlignment(Qt::AlignRight);
  // One line with room for the longest time-left text: a text that wrapped, or a row that
  // grew with it, would make the window jump each time the text changes.
  eta_label->setWordWrap(false);
  int widest = 0;
  // Measures the width of the text for three sample times, up to 359999 seconds (just under 100
  // hours), and keeps the widest as the label's minimum width.
  for (qint64 eta : {0, 5399, 99 * 3600 + 3599}) {
    eta_label->setText(eta_text(eta));
    widest = qMax(widest, eta_label->sizeHint().width());
  }
  // The sample texts only served for measuring; the label starts out empty.
  eta_label->clear();
  eta_label->setMinimumWidth(widest);
  status_row->addWidget(eta_label);
  progress->addLayout(status_row);
  return progress_panel;
}

QPlainTextEdit* Window::make_log_view() {
  log_view = new QPlainTextEdit;
  log_view->setReadOnly(true);
  // Bounds the log's memory: once the block limit is reached, the oldest lines are dropped as new
  // ones arrive.
  log_view->setMaximumBlockCount(kLogBlocks);
  // Log lines are taken in batches on each timer tick rather than one by one, which keeps a fast
  // build from flooding the view with updates.
  log_timer = new QTimer(this);
  log_timer->setInterval(kLogInterval);
  connect(log_timer, &QTimer::timeout, this, [this] { take_log_lines(); });
  log_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  log_view->setMinimumHeight(kLogHeight);
  log_view->hide();
  return log_view;
}

QLayout* Window::make_buttons() {
  about_button = new QPushButton("About", this);
  about_button->setFlat(true);
  connect(about_button, &QPushButton::clicked, this, [this] { show_about(); });
  clear_button = new QPushButton("Clear cache", this);
  clear_button->setFlat(true);
  connect(clear_button, &QPushButton::clicked, this, [this] { clear_cache(); });
  details_button = new QPushButton("Show details", this);
  details_button->setFlat(true);
  details_button->hide();
  folder_button = new QPushButton("Show in folder", this);
  folder_button->hide();
  play_button = new QPushButton("Play", this);
  play_button->hide();

  // Clicking the main part runs start(false, true, false); the arrow opens the menu. In the menu
  // entries, the first flag is set for the Android builds, the second for the builds that install,
  // and the third for Switch.
  build_button = new QToolButton(this);
  build_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // In button text, "&" marks a mnemonic, so "&&" is needed to show a single ampersand.
  build_button->setText("Build && Install");
  build_button->setPopupMode(QToolButton::MenuButtonPopup);
  // Starts disabled, so no build can be started from the window as it first appears.
  build_button->setEnabled(false);
  build_button->setMinimumWidth(150);
  // Same height as the Play button, so the two line up in the same row.
  build_button->setMinimumHeight(play_button->sizeHint().height());
  auto* menu = new QMenu(build_button);
  connect(menu->addAction(QString::fromUtf8("Build only (save the game to a folder)…")),
          &QAction::triggered, this, [this] { start(false, false, false); });
  menu->addSeparator();
  connect(menu->addAction("Build for Android (install on a connected device)"), &QAction::triggered,
          this, [this] { start(true, true, false); });
  connect(menu->addAction(QString::fromUtf8("Build Android APK only…")), &QAction::triggered, this,
          [this] { start(true, false, false); });
  menu->addSeparator();
  connect(menu->addAction(QString::fromUtf8("Build for Nintendo Switch (homebrew)…")),
          &QAction::triggered, this, [this] { start(false, false, true); });
  build_button->setMenu(menu);
  connect(build_button, &QToolButton::clicked, this, [this] { start(false, true, false); });

  // The page's spacing and the window's margins, as if the rows were on the page.
  buttons_layout = new QVBoxLayout;
  // The side margins match the page's 22, and the top margin of 14 matches the page's spacing, so
  // the rows look as though they sat on the page.
  buttons_layout->setContentsMargins(22, 14, 22, 18);
  buttons_layout->setSpacing(14);
  upper_row = new QHBoxLayout;
  buttons_layout->addLayout(upper_row);
  bottom_row = new QHBoxLayout;
  buttons_layout->addLayout(bottom_row);
  arrange_bottom(false);
  return buttons_layout;
}

void Window::connect_parts() {
  // Turns the arrow to match the panel's state, then refits the window to the panel's new height.
  connect(advanced_button, &QToolButton::toggled, this, [this](bool on) {
    advanced_button->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    advanced_panel->setVisible(on);
    fit();
  });
  connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_build(); });
  // Each click flips the log's visibility and the button's label together, then refits the window.
  connect(details_button, &QPushButton::clicked, this, [this] {
    // isHidden, not isVisible: the answer must not depend on the window being on screen.
    log_view->setVisible(log_view->isHidden());
    details_button->setText(log_view->isHidden() ? "Show details" : "Hide details");
    fit();
  });
  connect(folder_button, &QPushButton::clicked, this, [this] { show_in_folder(); });
  connect(play_button, &QPushButton::clicked, this, [this] { play(); });
}

}  // namespace builder
