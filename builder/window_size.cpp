// The main window's size: its height follows the content up to the screen's, the bottom
// buttons take two rows where one would not fit, and a page taller than the screen scrolls.
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <initializer_list>

#include "builder/window.hpp"

namespace builder {

namespace {

// A scroll area that asks for its page's own size and height for width, so that where the
// page fits, the window lays out as if the page were its own; only a window held to a short
// screen sees it scroll. Qt's scroll area would cap its wish at a few dozen lines.
class PageScroll : public QScrollArea {
 public:
  explicit PageScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

  QSize sizeHint() const override { return widget()->sizeHint(); }

  // As narrow as the page can be with the scroll bar beside it; as low as a few lines.
  QSize minimumSizeHint() const override {
    return QSize(widget()->minimumSizeHint().width() + bar_width(), 3 * fontMetrics().height());
  }

  bool hasHeightForWidth() const override { return widget()->hasHeightForWidth(); }
  int heightForWidth(int width) const override { return widget()->heightForWidth(width); }

 protected:
  // A page whose wish changed (a panel shown or hidden) must reach the window's layout; the
  // page's parent is the viewport, which has none.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool result = QScrollArea::eventFilter(watched, event);
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return result;
  }

 private:
  int bar_width() const {
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  }
};

}  // namespace

QScrollArea* page_scroll_area(QWidget* page, QWidget* parent) {
  auto* scroll = new PageScroll(parent);
  scroll->setWidget(page);
  return scroll;
}

QSize screen_space(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const QSize frame = window->frameGeometry().size() - window->geometry().size();
  return (screen->availableGeometry().size() - frame).expandedTo(QSize(0, 0));
}

int screen_room(const QWidget* window) { return screen_space(window).height(); }

void bound_to_screen(QWidget* dialog, const QWidget* window) {
  const QSize space = screen_space(window);
  dialog->setMaximumSize(space);
  dialog->resize(dialog->sizeHint().boundedTo(space));
}

void Window::arrange_bottom(bool two_rows) {
  if (bottom_row->count() && two_rows == bottom_split) return;
  bottom_split = two_rows;
  for (QHBoxLayout* row : {upper_row, bottom_row}) {
    while (QLayoutItem* item = row->takeAt(0)) delete item;  // widgets stay, re-added below
  }
  QHBoxLayout* secondary = two_rows ? upper_row : bottom_row;
  for (QWidget* button :
       std::initializer_list<QWidget*>{about_button, clear_button, details_button})
    secondary->addWidget(button);
  secondary->addStretch();
  if (two_rows) bottom_row->addStretch();
  for (QWidget* button : std::initializer_list<QWidget*>{folder_button, play_button, build_button})
    bottom_row->addWidget(button);
}

int Window::one_row_width() const {
  const QMargins margins = buttons_layout->contentsMargins();
  int width = margins.left() + margins.right();
  int shown = 0;
  for (const QWidget* button : std::initializer_list<const QWidget*>{
           about_button, clear_button, details_button, folder_button, play_button, build_button}) {
    if (button->isHidden()) continue;
    width += qMax(button->sizeHint().width(), button->minimumWidth());
    ++shown;
  }
  return width + qMax(0, shown - 1) * qMax(0, bottom_row->spacing());
}

void Window::fit() {
  // Before the layout settles: on a narrow screen (or at a large scale) the finished state's
  // buttons would otherwise widen the window past the screen's edge.
  arrange_bottom(one_row_width() > screen_space(this).width());
  page_scroll->widget()->layout()->activate();
  layout()->activate();
  adjustSize();
  pin_size();
}

void Window::pin_size() {
  const QSize space = screen_space(this);
  arrange_bottom(one_row_width() > space.width());
  page_scroll->widget()->layout()->activate();
  QLayout* box = layout();
  box->activate();
  const int min_width = qMax(kWindowMinWidth, box->totalMinimumSize().width());
  setMinimumWidth(min_width);
  // A row that split after the window grew leaves it wider than it needs and than the screen.
  if (width() > space.width() && width() > min_width)
    resize(qMax(min_width, space.width()), height());
  const int w = qMax(width(), min_width);
  const int h =
      box->hasHeightForWidth() ? box->totalHeightForWidth(w) : box->totalSizeHint().height();
  int min_height = h;
  int max_height = h;
  const int room = screen_room(this);
  if (!log_view->isHidden()) {
    min_height = h - log_view->sizeHint().height() + kLogHeight;
    max_height = QWIDGETSIZE_MAX;
    // On a short screen the log takes what is left, down to a few lines.
    const int floor = 4 * log_view->fontMetrics().height();
    log_view->setMinimumHeight(
        qBound(qMin(floor, kLogHeight), kLogHeight - (min_height - room), kLogHeight));
  }
  // Never taller than the screen: there the page scrolls, nothing on it is squeezed.
  min_height = qMin(min_height, room);
  max_height = qMin(max_height, room);
  if (min_height == minimumHeight() && max_height == maximumHeight()) return;
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  setMinimumHeight(min_height);
  setMaximumHeight(max_height);
}

bool Window::event(QEvent* event) {
  const bool result = QWidget::event(event);
  if (event->type() == QEvent::LayoutRequest) pin_size();
  return result;
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) pin_size();
  if (width() < minimumWidth() || height() < minimumHeight() || height() > maximumHeight()) {
    QTimer::singleShot(0, this, [this] {
      resize(qMax(width(), minimumWidth()), qMin(qMax(height(), minimumHeight()), maximumHeight()));
    });
  }
}

}  // namespace builder
