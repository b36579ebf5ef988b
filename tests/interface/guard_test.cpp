/*
 * Runs small bodies that succeed, return an error or throw under guarded_handle, guard_query and
 * guard, and checks what comes back in place of the failure. A creator yields a handle whose error
 * text is empty on success, a query yields an optional that is empty on failure, and plain guard
 * yields an expected whose error is a string. Tests of creator texts go through creator_error,
 * which owns the handle for the length of the check. Where the report matters, stderr is captured
 * before the call, because an unexpected failure writes a line there and a foreseen one does not.
 */
#include "interface/guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/tri_mesh.hpp"
#include "parallel/pool.hpp"

namespace quorvane {
namespace {

// A handle record of the shape every creator uses: lists, a report and the
// error text.
struct TestHandle {
    std::vector<int> items;
    std::string report;
    // Empty means success; creator_error tells the two outcomes apart by this field alone.
    std::string error;
};

// Fills both items and report, so a handle that went through the success path differs from a
// failed one, which must have both empty.
std::unique_ptr<TestHandle> full_handle() {
    auto h = std::make_unique<TestHandle>();
    h->items = {1, 2, 3};
    h->report = "items = 3\n";
    return h;
}

// Does not derive from std::exception, so a handler for that type lets it pass and there is no
// what() to read.
struct NotStd {};

// Runs `body` as a creator would and returns its handle's error text, checking
// that a failed handle holds nothing else.
template <class Body>
std::string creator_error(Activity activity, Body&& body) {
    std::unique_ptr<TestHandle> h(guarded_handle<TestHandle>(activity, std::forward<Body>(body)));
    EXPECT_NE(h, nullptr);
    // EXPECT_NE records a failure but runs on, so a null handle has to leave here before it is
    // dereferenced. The text returned matches none of the expected ones.
    if (!h) return "<null>";
    if (!h->error.empty()) {
        EXPECT_TRUE(h->items.empty());
        EXPECT_TRUE(h->report.empty());
    }
    return h->error;
}

TEST(CreatorGuard, SuccessHandsBackTheBuiltHandle) {
    // The body returns a plain unique_ptr here, not an expected; the guard takes both forms.
    std::unique_ptr<TestHandle> h(guarded_handle<TestHandle>(kAnalysing, [] { return full_handle(); }));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, "");
    EXPECT_EQ(h->items.size(), 3u);
}

// These bodies return their failure instead of throwing it. CreatorFailure can be made from a
// string or from a LibraryError, and both end up as plain text. The NUL case passes the length 5
// explicitly: a string built from the literal alone would already stop at "ab" and leave nothing
// to cut.
TEST(CreatorGuard, ForeseenFailuresBecomeTheirTexts) {
    using Made = std::expected<std::unique_ptr<TestHandle>, CreatorFailure>;
    // A reader's message is handed out unchanged, a LibraryError as its text.
    EXPECT_EQ(creator_error(kRemeshing, []() -> Made { return std::unexpected(std::string("the mesh arrays are missing")); }),
              "the mesh arrays are missing");
    EXPECT_EQ(creator_error(kRemeshing, []() -> Made { return std::unexpected(LibraryError::stopped()); }),
              "stopped on request");
    EXPECT_EQ(creator_error(kAnalysing,
                            []() -> Made { return std::unexpected(LibraryError::invalid_mesh("mesh has no triangles")); }),
              "invalid mesh: mesh has no triangles");
    // Error types other than CreatorFailure work too.
    EXPECT_EQ(creator_error(kBaking,
                            []() -> Result<std::unique_ptr<TestHandle>> { return fail(LibraryError::numerical("x")); }),
              "numerical failure: x");
    // Texts are cut at an interior NUL byte.
    EXPECT_EQ(creator_error(kRemeshing, []() -> Made { return std::unexpected(std::string("ab\0cd", 5)); }), "ab");
}

// Here the failure is thrown. The text names the activity and drops the exception's message,
// except for kRemeshing, which carries the message, or "unknown cause" if there is none to show.
// Running out of memory has its own wording, and a thrown LibraryError keeps the text it would
// have if returned.
TEST(CreatorGuard, UnexpectedFailuresGetTheFixedTexts) {
    struct Case {
        const char* name;
        Activity activity;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*thrower)();
        const char* text;
    };
    const std::vector<Case> cases = {
        {"std::exception with activity", kAnalysing, [] { throw std::runtime_error("index out of range"); },
         "quorvane failed unexpectedly while analysing"},
        {"unknown exception with activity", kReadingTheMesh, [] { throw NotStd{}; },
         "quorvane failed unexpectedly while reading the mesh"},
        {"remesh carries the message", kRemeshing, [] { throw std::logic_error("broken invariant"); },
         "quorvane failed unexpectedly: broken invariant"},
        {"broken index precondition with activity", kFindingTheHardEdges,
         [] { detail::check_index(7, 3, "edge_fold_test"); }, "quorvane failed unexpectedly while finding the hard edges"},
        {"remesh names the broken index", kRemeshing, [] { detail::check_index(7, 3, "repair_tri_mesh"); },
         "quorvane failed unexpectedly: repair_tri_mesh: index 7 out of range (bound 3)"},
        {"remesh with an unknown exception", kRemeshing, [] { throw 42; },
         "quorvane failed unexpectedly: unknown cause"},
        {"remesh with an empty message", kRemeshing, [] { throw std::runtime_error(""); },
         "quorvane failed unexpectedly: unknown cause"},
        {"out of memory with activity", kBaking, [] { throw std::bad_alloc(); },
         "quorvane ran out of memory while baking"},
        {"out of memory in a remesh", kRemeshing, [] { throw std::bad_alloc(); }, "quorvane ran out of memory"},
        {"thrown library error", kChecking, [] { throw LibraryError::numerical("no pivot"); },
         "numerical failure: no pivot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(creator_error(c.activity,
                                [&]() -> std::unique_ptr<TestHandle> {
                                    c.thrower();
                                    // Reached only if a thrower comes back; the handle's empty
                                    // error text then fails the comparison.
                                    return full_handle();
                                }),
                  c.text);
    }
}

TEST(CreatorGuard, ReportsAnUnexpectedFailureOnceWithItsLocation) {
    ::testing::internal::CaptureStderr();
    const std::string text = creator_error(kRepairing, []() -> std::unique_ptr<TestHandle> {
        throw std::out_of_range("face 12 of 3");
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "quorvane failed unexpectedly while repairing");
    // The message goes to stderr although the text handed out for kRepairing leaves it out.
    EXPECT_NE(err.find("face 12 of 3"), std::string::npos) << err;
    EXPECT_NE(err.find("repairing"), std::string::npos) << err;
    // The throwing body and the guarded_handle call in creator_error both sit in this file, so its
    // name is the location expected.
    EXPECT_NE(err.find("guard_test.cpp"), std::string::npos) << err;
    // One newline means one line, so the failure was reported once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // A foreseen failure is the caller's business: nothing is written.
    ::testing::internal::CaptureStderr();
    creator_error(kRepairing, []() -> Result<std::unique_ptr<TestHandle>> { return fail(LibraryError::stopped()); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(CreatorGuard, CatchesFailuresCarriedBackFromPoolTasks) {
    ::testing::internal::CaptureStderr();
    const std::string text = creator_error(kRemeshing, []() -> std::unique_ptr<TestHandle> {
        parallel::for_each_index(0, 10000, [](size_t i) {
            // An exception that left a worker thread would end the process, so for_each_index must
            // carry it back to the calling thread, where the guard can catch it. The activity is
            // kRemeshing so that the message shows in the text and proves it is the task's own
            // exception.
            if (i == 7777) throw std::runtime_error("task failed");
        });
        return full_handle();
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "quorvane failed unexpectedly: task failed");
}

// Nothing is thrown, yet a null handle gets the same text as an exception under the same activity.
TEST(CreatorGuard, ABodyThatMakesNoHandleIsAnUnexpectedFailure) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(creator_error(kAnalysing, [] { return std::unique_ptr<TestHandle>(); }),
              "quorvane failed unexpectedly while analysing");
    ::testing::internal::GetCapturedStderr();
}

TEST(QueryGuard, GivesNothingOnAnyFailure) {
    EXPECT_EQ(guard_query([] { return 5; }), 5);
    // The Result is unwrapped, so the caller compares with a double and not with a Result inside
    // an optional.
    EXPECT_EQ(guard_query([]() -> Result<double> { return 2.5; }), 2.5);
    EXPECT_EQ(guard_query([]() -> Result<double> { return fail(LibraryError::numerical("x")); }), std::nullopt);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(guard_query([]() -> int { throw std::runtime_error("bad query"); }), std::nullopt);
    EXPECT_EQ(guard_query([]() -> int { throw std::bad_alloc(); }), std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad query"), std::string::npos) << err;
    // Two throws give two lines: bad_alloc is reported as well. The returned failure above ran
    // before the capture began.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(Guard, PlainValuesAndNothing) {
    const auto value = guard(kAnalysing, [] { return std::string("fine"); });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "fine");
    // Counts the runs, as a body returning nothing leaves no other trace of having been called
    // once.
    int calls = 0;
    EXPECT_TRUE(guard(kAnalysing, [&] { ++calls; }).has_value());
    EXPECT_EQ(calls, 1);
    const auto status = guard(kAnalysing, []() -> Status { return fail(LibraryError::stopped()); });
    ASSERT_FALSE(status.has_value());
    // The error is already a string here, no longer a LibraryError.
    EXPECT_EQ(status.error(), "stopped on request");
}

}  // namespace
}  // namespace quorvane
