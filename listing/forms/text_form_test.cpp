/*
 * Checks the indent unit: a tab ignores the spin value, while spaces number one more than it.
 */
#include "listing/forms/text_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verlamo {
namespace {

TEST(IndentUnitFor, TabOrTheSpinValuePlusOneSpaces) {
  EXPECT_EQ(IndentUnitFor(true, 7), "\t");
  EXPECT_EQ(IndentUnitFor(false, 2), "   ");
  EXPECT_EQ(IndentUnitFor(false, 100), std::string(101, ' '));
}

}  // namespace
}  // namespace verlamo
