// The window at 150 % and 200 % on laptop and desktop screens, in each of its states: nothing
// that the user reads or clicks is squeezed below the size it needs, cut off or laid over
// another, and the window lies within the screen. Where the content is taller than the screen
// it scrolls; where it fits, the window keeps its natural size and shows no scroll bar. The
// process has one offscreen screen per row of the table, each with its own scale.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "builder/window.hpp"
#include "support/gui.hpp"

using namespace testing_support;

namespace {

struct Screen {
  const char* name;
  int width;  // in device pixels
  int height;
  double scale;
  bool roomy;  // the whole window fits: it must look as it does with no scrolling at all
};

void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.name; }

const Screen kScreens[] = {
    {"hd-150", 1280, 720, 1.5, false},
    {"wxga-200", 1280, 800, 2, false},
    {"wqxga-200", 2560, 1600, 2, true},
};

QApplication& screens_app() {
  std::vector<ScreenSpec> specs;
  for (const Screen& screen : kScreens)
    specs.push_back({screen.name, screen.width, screen.height, screen.scale});
  return gui_app_on_screens(specs);
}

QScreen* screen_named(const char* name) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name() == QLatin1String(name)) return screen;
  }
  return nullptr;
}

bool is_checked_kind(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget);
}

// The part of `widget` that is seen, in `top`'s coordinates: each parent cuts it, the viewport
// of a scroll area included.
QRect seen_rect(const QWidget* widget, const QWidget* top) {
  QRect rect(widget->mapTo(top, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up && up != top; up = up->parentWidget())
    rect &= QRect(up->mapTo(top, QPoint(0, 0)), up->size());
  return rect;
}

// Inside a scroll area's viewport a widget may lie partly out of sight: it scrolls into view.
bool in_scroll_area(const QWidget* widget, const QWidget* top) {
  for (const QWidget* up = widget->parentWidget(); up && up != top; up = up->parentWidget()) {
    if (qobject_cast<const QAbstractScrollArea*>(up)) return true;
  }
  return false;
}

std::string text(const QRect& rect) {
  return std::to_string(rect.width()) + " x " + std::to_string(rect.height()) + " at " +
         std::to_string(rect.x()) + ", " + std::to_string(rect.y());
}

std::string describe(const QWidget* widget) {
  QString text;
  if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
  return std::string(widget->metaObject()->className()) + " \"" + text.left(40).toStdString() +
         "\"";
}

// Every label and button of `top` that is shown lies within its container (or, in a scroll
// area, scrolls into view), covers no other one and, with `sizes`, has the size it asks for;
// `top` lies on its screen. (Qt's own dialogs draw their tool buttons below their size hint.)
void expect_laid_out(const QWidget* top, bool sizes = true) {
  const QRect screen = top->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(top->frameGeometry()))
      << "window " << text(top->frameGeometry()) << " on a screen of " << text(screen);
  std::vector<const QWidget*> shown;
  for (const QWidget* widget : top->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(top) || !is_checked_kind(widget)) continue;
    // A button's own parts (a tool button's arrow) are not the user's widgets.
    if (is_checked_kind(widget->parentWidget())) continue;
    shown.push_back(widget);
    SCOPED_TRACE(describe(widget));
    const bool wraps = widget->hasHeightForWidth();
    const QSize need = wraps ? widget->minimumSizeHint() : widget->sizeHint();
    if (sizes) {
      EXPECT_GE(widget->width(), need.width());
      EXPECT_GE(widget->height(), wraps ? widget->heightForWidth(widget->width()) : need.height());
    }
    if (!in_scroll_area(widget, top)) {
      const QRect whole(widget->mapTo(top, QPoint(0, 0)), widget->size());
      EXPECT_EQ(seen_rect(widget, top), whole)
          << "cut off: " << text(whole) << " seen " << text(seen_rect(widget, top));
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      if (shown[i]->isAncestorOf(shown[j]) || shown[j]->isAncestorOf(shown[i])) continue;
      EXPECT_FALSE(seen_rect(shown[i], top).intersects(seen_rect(shown[j], top)))
          << describe(shown[i]) << " " << text(seen_rect(shown[i], top)) << " overlaps "
          << describe(shown[j]) << " " << text(seen_rect(shown[j], top));
    }
  }
}

// The scroll area that `widget` lies in.
const QAbstractScrollArea* scroll_around(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(up)) return area;
  }
  return nullptr;
}

// On a roomy screen the window has its natural size, as if its page were not in a scroll area:
// as high as its content at its width, and nothing to scroll.
void expect_natural(const builder::Window& window) {
  QLayout* box = window.layout();
  const int natural = box->hasHeightForWidth() ? box->totalHeightForWidth(window.width())
                                               : box->totalSizeHint().height();
  EXPECT_EQ(window.height(), natural);
  EXPECT_EQ(window.width(), qMax(builder::kWindowMinWidth, box->totalSizeHint().width()));
  // A window whose page is no scroll area at all passes too: that is how it used to look.
  if (const QAbstractScrollArea* page = scroll_around(window.message_label)) {
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
  }
}

class WindowFit : public testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    screen_ = screen_named(GetParam().name);
    ASSERT_NE(screen_, nullptr);
    ASSERT_EQ(screen_->geometry().width(), qRound(GetParam().width / GetParam().scale));
    make_apk(dir_ / "starwars2.apk", "starwars2");
    window_.setScreen(screen_);
    window_.move(screen_->availableGeometry().topLeft());
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    ASSERT_EQ(window_.screen(), screen_);
    // The widest text that a measured cache gives the button.
    window_.clear_button->setText("Clear cache (999.9 MB)");
    settle();
  }

  void expect_fits(const char* state) {
    SCOPED_TRACE(state);
    // Painted as the user sees it: scroll bars settle when the window is drawn.
    window_.grab();
    expect_laid_out(&window_);
    if (GetParam().roomy) expect_natural(window_);
  }

  QApplication& app_ = screens_app();
  QScreen* screen_ = nullptr;
  TempDir dir_;
  builder::Window window_;
};

TEST_P(WindowFit, EveryStateFitsTheScreen) {
  expect_fits("empty");

  window_.open_apk(qpath(dir_ / "starwars2.apk"));
  ASSERT_GE(window_.game_index, 0);
  settle();
  expect_fits("APK open");

  window_.advanced_button->click();
  settle();
  ASSERT_FALSE(window_.advanced_panel->isHidden());
  expect_fits("Advanced open");

  window_.job = new builder::Job(builder::Request{}, &window_);
  window_.play_possible = true;
  window_.set_building(true);
  settle();
  expect_fits("building");

  window_.on_finished(true, "Installed into a folder whose name is long enough to wrap.",
                      qpath(dir_.path()));
  settle();
  ASSERT_FALSE(window_.folder_button->isHidden());
  expect_fits("a finished build");
}

TEST_P(WindowFit, TheApkDialogFitsTheScreen) {
  ModalAnswers answers({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
    settle();
    EXPECT_EQ(dialog->screen(), screen_);
    expect_laid_out(dialog, false);
    dialog->reject();
  }});
  window_.choose_apk();
  EXPECT_EQ(answers.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFit, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<Screen>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
