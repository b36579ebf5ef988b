/*
 * Compares error texts and cut strings character for character, so a change in prefix, plural or
 * punctuation fails here.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(LibraryError, TextsOfEveryKind) {
    EXPECT_EQ(LibraryError::io("disk gone").text(), "i/o error: disk gone");
    EXPECT_EQ(LibraryError::parse(3, "bad").text(), "parse error at line 3: bad");
    EXPECT_EQ(LibraryError::invalid_mesh("mesh has no triangles").text(), "invalid mesh: mesh has no triangles");
    EXPECT_EQ(LibraryError::invalid_parameters("x").text(), "invalid parameters: x");
    EXPECT_EQ(LibraryError::numerical("y").text(), "numerical failure: y");
    EXPECT_EQ(LibraryError::stopped().text(), "stopped on request");
    EXPECT_EQ(LibraryError::io_from_errno(2).text(), "i/o error: No such file or directory (os error 2)");
}

TEST(LibraryError, LockedCurvesWordingFollowsTheCount) {
    // Curve indices count from zero but are printed from one: index 4 reads as curve 5.
    EXPECT_EQ(LibraryError::locked_curves({4}, "r").text(),
              "locked curve 5 could not be held (r): unlock it to let the quads go their way there, or draw it "
              "elsewhere");
    EXPECT_EQ(LibraryError::locked_curves({0, 2}, "r").text(),
              "locked curves 1, 3 could not be held (r): unlock them to let the quads go their way there, or draw "
              "them elsewhere");
    // An empty list takes the plural wording and joins to nothing, hence the two spaces in a row.
    EXPECT_EQ(LibraryError::locked_curves({}, "r").text(),
              "locked curves  could not be held (r): unlock them to let the quads go their way there, or draw them "
              "elsewhere");
}

TEST(ToCString, CutsAtTheFirstNul) {
    // The explicit length keeps the zero byte and what follows it in the string; built from the
    // literal alone, it would already end at "ab".
    EXPECT_EQ(to_c_string(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(to_c_string(std::string("\0x", 2)), "");
    EXPECT_EQ(to_c_string("plain"), "plain");
}

}  // namespace
}  // namespace quorvane
