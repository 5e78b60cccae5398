// The drop page's dashed box with its two lines of text.
#include <QKeyEvent>
#include <QPainter>

#include "builder/breeze_style.hpp"
#include "builder/window.hpp"
#include "kde/kcolorutils.hpp"

namespace builder {

namespace {

// The fill while a drag is over: Base tinted about a third of the way towards Highlight, less
// where the title would lose its contrast. (Highlight made lighter, as before, turned white:
// invisible on a light Base, unreadable under a light text.)
QColor hover_fill(const QPalette& colours) {
  const QColor base = colours.color(QPalette::Base);
  const QColor text = colours.color(QPalette::Text);
  QColor fill;
  for (int percent = 35; percent > 0; percent -= 5) {
    fill = KColorUtils::mix(base, active_highlight(colours), percent / 100.0);
    if (KColorUtils::contrastRatio(fill, text) >= KColorUtils::kTextContrast) break;
  }
  return fill;
}

// `colour` moved towards Text until it stands out against the window around the box and the
// fill inside it: Breeze's Mid is barely seen on a light window and not at all on a dark one.
QColor border(const QColor& colour, const QPalette& colours, const QColor& fill) {
  return KColorUtils::raise_contrast(colour, colours.color(QPalette::Text),
                                     {colours.color(QPalette::Window), fill},
                                     KColorUtils::kGraphicsContrast);
}

// `colour` made as much more opaque as it takes to stand out against `fill` once drawn on it;
// a half-transparent placeholder colour may not on a tinted fill.
QColor readable_on(QColor colour, const QColor& fill) {
  while (colour.alpha() < 255) {
    const QColor drawn = KColorUtils::mix(fill, QColor(colour.rgb()), colour.alphaF());
    if (KColorUtils::contrastRatio(drawn, fill) >= KColorUtils::kGraphicsContrast) break;
    colour.setAlpha(qMin(255, colour.alpha() + 16));
  }
  return colour;
}

}  // namespace

void DropArea::mouseReleaseEvent(QMouseEvent*) {
  if (on_click) on_click();
}

void DropArea::keyPressEvent(QKeyEvent* event) {
  const bool activate = event->key() == Qt::Key_Return || event->key() == Qt::Key_Space;
  if (activate && on_click) {
    on_click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DropArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colours = palette();
  const QColor fill = hover ? hover_fill(colours) : colours.color(QPalette::Base);
  const QColor line = hover ? active_highlight(colours) : colours.color(QPalette::Mid);
  QPen pen(border(line, colours, fill), 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
  painter.setPen(pen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(2, 2, width() - 4, height() - 4), 10, 10, Qt::AbsoluteSize);

  const int h2 = height() / 2;
  QFont title = scaled_font(font(), 1.25);
  title.setWeight(QFont::Bold);
  painter.setFont(title);
  painter.setPen(colours.color(QPalette::Text));
  painter.drawText(QRect(QPoint(0, 0), QPoint(width() - 1, h2 + 3)),
                   Qt::AlignHCenter | Qt::AlignBottom, "Drop a game's APK here");
  painter.setFont(font());
  const QColor small = colours.color(QPalette::PlaceholderText);
  painter.setPen(hover ? readable_on(small, fill) : small);
  painter.drawText(QRect(QPoint(0, h2 + 10), QPoint(width() - 1, 2 * h2 - 1)),
                   Qt::AlignHCenter | Qt::AlignTop, "or click to choose a file");
}

}  // namespace builder
