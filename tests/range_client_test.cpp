// Which answers to a single-range request a delta accepts: only a 206 naming exactly the range
// asked, and for the first request of an index, exactly the part of it that exists.
#include <gtest/gtest.h>

#include "internal/net/http.h"
#include "internal/update/ranged.h"
#include "tests/fault_server.h"

namespace update {
namespace {

using testsupport::FaultReply;
using testsupport::FaultRequest;

struct Answer {
  int status;
  std::optional<std::string> contentRange;
};

// The answer's status and Content-Range, with a body of the length the range names.
class Host {
 public:
  explicit Host(Answer answer) : answer_(std::move(answer)) {
    updater_.BaseURL = server_.URL();
    updater_.HTTP = std::make_shared<net::HttpClient>();
  }
  RangeClient Client() { return RangeClient(updater_, ctx_, *updater_.HTTP); }
  std::optional<std::string> Asked() const { return server_.Requests().at(0).Header("Range"); }

 private:
  FaultReply Reply(const FaultRequest&) const {
    FaultReply r;
    r.status = answer_.status;
    if (answer_.contentRange) r.headers = {{"Content-Range", *answer_.contentRange}};
    r.body = std::string(100, 'x');
    return r;
  }

  Answer answer_;
  base::Context ctx_ = base::Context::Background();
  Updater updater_;
  testsupport::FaultServer server_{[this](const FaultRequest& r) { return Reply(r); }};
};

TEST(RangeClient, TheFirstIndexRequestTakesOnlyThePartThatExists) {
  struct Case {
    Answer answer;
    std::int64_t total;  // -1: refused
  } cases[] = {
      {{206, "bytes 0-65535/900000"}, 900000},
      {{206, "bytes 0-99/100"}, 100},  // an index shorter than what was asked
      {{206, "bytes 0-0/1"}, 1},
      {{206, "bytes 0-65535/65536"}, 65536},
      {{206, "bytes 0-99/900000"}, -1},  // clipped short of what exists
      {{206, "bytes 0-65535/100"}, -1},  // beyond what exists
      {{206, "bytes 0-65535/*"}, -1},
      {{206, "bytes 0-99/0100"}, -1},
      {{206, "bytes 0-99/+100"}, -1},
      {{206, "bytes  0-99/100"}, -1},
      {{206, "bytes 1-100/900000"}, -1},
      {{206, std::nullopt}, -1},
      {{200, "bytes 0-65535/900000"}, -1},  // the whole body, however it is labelled
      {{416, "bytes */900000"}, -1},
      {{404, std::nullopt}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.contentRange.value_or("(none)") + " " + std::to_string(c.answer.status));
    Host host(c.answer);
    std::int64_t total = 0;
    auto response = host.Client().GetHead("blobs/x.chunks", 65536, total);
    EXPECT_EQ(host.Asked(), "bytes=0-65535");
    EXPECT_EQ(response.has_value(), c.total >= 0);
    if (response) {
      EXPECT_EQ(total, c.total);
    }
  }
}

TEST(RangeClient, ALaterRangeMustBeExactlyTheOneAsked) {
  struct Case {
    Answer answer;
    bool accepted;
  } cases[] = {
      {{206, "bytes 100-199/1000"}, true},  {{206, "bytes 100-199/1001"}, false},
      {{206, "bytes 100-198/1000"}, false}, {{206, "bytes 99-199/1000"}, false},
      {{206, "bytes 100-199/*"}, false},    {{206, std::nullopt}, false},
      {{200, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.contentRange.value_or("(none)") + " " + std::to_string(c.answer.status));
    Host host(c.answer);
    auto response = host.Client().Get("blobs/x", 100, 199, 1000);
    EXPECT_EQ(host.Asked(), "bytes=100-199");
    EXPECT_EQ(response.has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace update
