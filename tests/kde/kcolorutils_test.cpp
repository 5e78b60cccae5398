// Raising a colour's contrast: the least mix towards the target that stands against every
// background, the colour itself where it already does, the target where nothing short of it does.
#include "kde/kcolorutils.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

// Failures name colours, not bytes.
void PrintTo(const QColor& colour, std::ostream* out) {
  *out << colour.name(QColor::HexArgb).toStdString();
}

namespace {

// True only when the colour reaches `ratio` against each background in turn; an empty list of
// backgrounds passes, as the loop never runs.
bool stands(const QColor& colour, std::initializer_list<QColor> backgrounds, qreal ratio) {
  for (const QColor& background : backgrounds) {
    if (KColorUtils::contrastRatio(colour, background) < ratio) return false;
  }
  return true;
}

// One row of the table: a colour, the target it may be mixed towards, the backgrounds it must
// stand against and the contrast ratio it needs there.
struct Case {
  const char* what;
  QColor colour;
  QColor target;
  std::initializer_list<QColor> backgrounds;
  qreal ratio;
};

TEST(RaiseContrast, TakesTheLeastMixThatStandsAgainstEveryBackground) {
  const QColor white(255, 255, 255), black(0, 0, 0), grey(200, 200, 200), mid(128, 128, 128);
  const Case cases[] = {
      {"already enough", black, white, {white}, KColorUtils::kTextContrast},
      {"one background", grey, black, {white}, KColorUtils::kGraphicsContrast},
      {"the harder of two backgrounds",
       grey,
       black,
       {white, QColor(230, 230, 230)},
       KColorUtils::kThinLineContrast},
      {"out of reach: the target", mid, white, {white, black}, KColorUtils::kTextContrast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QColor raised = KColorUtils::raise_contrast(c.colour, c.target, c.backgrounds, c.ratio);
    // A colour that already stands must come back unchanged, with no mix at all.
    if (stands(c.colour, c.backgrounds, c.ratio)) {
      EXPECT_EQ(raised, c.colour);
      continue;
    }
    // Finds which twentieth of a mix towards the target gives `raised`: step 3 means a mix of
    // 3/20, 15 % of the way. If no step matches, the loop leaves step at 21 and the assertion
    // below fails.
    int step = 1;
    while (step <= 20 && KColorUtils::mix(c.colour, c.target, step / 20.0) != raised) ++step;
    ASSERT_LE(step, 20) << "not a twentieth's mix towards the target";
    // Step 20 is the target itself, which may still fall short, as in the out-of-reach row, so
    // only a lesser mix must stand.
    if (step < 20) EXPECT_TRUE(stands(raised, c.backgrounds, c.ratio));
    // One twentieth less must fail, which shows the mix is the least one; step 1 needs no check,
    // since the colour itself was already found not to stand.
    if (step > 1) {
      EXPECT_FALSE(
          stands(KColorUtils::mix(c.colour, c.target, (step - 1) / 20.0), c.backgrounds, c.ratio));
    }
  }
}

}  // namespace
