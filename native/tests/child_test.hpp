// The body of a test that runs only as a child process of another test of
// this binary (started with testing::run_self and a variable of its own set).
// It is registered with GoogleTest only when that variable is set, so a run
// of the whole binary neither lists it nor reports it skipped: the skips that
// remain are the ones that mean something.
//
//     KVR_CHILD_TEST(SessionChild, RecordThenWait, "KVR_SESSION_CHILD") {
//         ...  // assertions as in any test
//     }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvara::testing {

class ChildTestBody : public ::testing::Test {
public:
    explicit ChildTestBody(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

inline bool register_child_test(const char* suite, const char* name, const char* variable, void (*body)(),
                                const char* file, int line) {
    if (std::getenv(variable) == nullptr) return false;
    ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                            [body]() -> ChildTestBody* { return new ChildTestBody(body); });
    return true;
}

}  // namespace kelvara::testing

#define KVR_CHILD_TEST(suite, name, variable)                                                                   \
    void suite##_##name##_child_body();                                                                         \
    [[maybe_unused]] const bool suite##_##name##_child_registered = ::kelvara::testing::register_child_test(    \
        #suite, #name, variable, &suite##_##name##_child_body, __FILE__, __LINE__);                             \
    void suite##_##name##_child_body()
