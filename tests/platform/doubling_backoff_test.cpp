// The doubling back-off: the first pause, each next one twice as long up to the bound, and
// back to the first after a reset.
#include "platform/doubling_backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using halvex::platform::DoublingBackoff;
using std::chrono::milliseconds;

namespace {

struct Case {
    const char* what;
    long long first, limit;
    // 't': take a pause (and note it); 'r': reset.
    const char* steps;
    std::vector<long long> taken;
};

}  // namespace

TEST(DoublingBackoff, PausesDoubleUpToTheBoundAndStartOverAfterAReset) {
    const Case cases[] = {
        {"the connection watch's looks", 200, 30000, "tttttttttt",
         {200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000}},
        {"the server's starts again, back to 2 s once it ran", 2000, 30000, "tttttrtt",
         {2000, 4000, 8000, 16000, 30000, 2000, 4000}},
        {"a bound below the first pause is the first pause", 500, 100, "ttt", {500, 500, 500}},
        {"a bound between two doublings is reached, not passed", 300, 1000, "tttt", {300, 600, 1000, 1000}},
        {"a first pause of 0 goes on with 1 ms", 0, 10, "tttttt", {0, 1, 2, 4, 8, 10}},
        {"a negative first pause is 0", -5, 4, "ttt", {0, 1, 2}},
        {"a reset before any pause changes nothing", 50, 400, "rtrt", {50, 50}},
        {"a bound near the clock's end is reached without overflow", 1LL << 61, (1LL << 62) + 1, "ttt",
         {1LL << 61, 1LL << 62, (1LL << 62) + 1}},
    };
    for (const Case& c : cases) {
        DoublingBackoff backoff(milliseconds(c.first), milliseconds(c.limit));
        std::vector<long long> taken;
        for (const char* s = c.steps; *s; ++s) {
            if (*s == 'r') {
                backoff.reset();
                continue;
            }
            const milliseconds now = backoff.pause();
            const milliseconds got = backoff.take();
            EXPECT_EQ(got, now) << c.what;  // pause() says what take() answers
            taken.push_back(got.count());
        }
        EXPECT_EQ(taken, c.taken) << c.what;
    }
}
