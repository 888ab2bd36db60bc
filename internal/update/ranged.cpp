/*
 * Requests one or several byte ranges of a file and lets a response through only when its status
 * and headers match what was asked. Get and GetHead share Send and compare Content-Range as a
 * whole, while GetMany leaves the range checks to a MultipartReader over the body. The helpers at
 * the end then take the body in exact amounts and finish the response.
 */
#include "internal/update/ranged.h"

#include <algorithm>

#include "internal/base/io.h"
#include "internal/update/updater_steps.h"

namespace update {

using net::HttpResponse;

namespace {

base::Error Refused(std::string_view path, const HttpResponse& response) {
  return base::Error(std::string(path) + ": HTTP " + std::to_string(response.StatusCode()) +
                     " or invalid range");
}

// The decimal number `text` spells in its shortest form, or -1: no sign, no blank, no leading
// zero, no more digits than a signed 64-bit count can hold.
std::int64_t Count(std::string_view text) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow. "0" gives 0, while "007" and "*"
  // give -1.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return -1;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string ContentRange(std::int64_t first, std::int64_t last, std::int64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         std::to_string(total);
}

}  // namespace

base::Result<std::unique_ptr<HttpResponse>> RangeClient::Send(std::string_view path,
                                                              std::int64_t first,
                                                              std::int64_t last) const {
  return UpdaterSteps::request(updater_, ctx_, client_, path, first, false,
                               net::BodyLimit::kMinimumRate, last);
}

base::Result<std::unique_ptr<HttpResponse>> RangeClient::Get(std::string_view path,
                                                             std::int64_t first, std::int64_t last,
                                                             std::int64_t total) const {
  auto response = Send(path, first, last);
  if (!response) return response;
  // A missing header compares unequal to any text, so it is refused as well.
  if ((*response)->StatusCode() != 206 ||
      (*response)->Header("Content-Range") != ContentRange(first, last, total)) {
    return std::unexpected(Refused(path, **response));
  }
  return response;
}

base::Result<MultiRangeResponse> RangeClient::GetMany(std::string_view path,
                                                      std::vector<ByteRange> ranges,
                                                      std::int64_t total) const {
  // The field is built from `ranges` before they are moved into the reader below. Nothing here
  // shortens the list, so the caller keeps it within the limits of RangesAtOnce.
  auto response = UpdaterSteps::requestRanges(updater_, ctx_, client_, path, RangeField(ranges));
  if (!response) return std::unexpected(response.error());
  // A host that sends the whole body, one part alone or all of them as one span, is refused
  // before a byte of its body is read.
  auto type = (*response)->Header("Content-Type");
  auto boundary = type ? MultipartBoundary(*type) : std::nullopt;
  if ((*response)->StatusCode() != 206 || !boundary || (*response)->Header("Content-Range")) {
    return std::unexpected(Refused(path, **response));
  }
  // The reader refers to the response object itself, not to the pointer that owns it, so moving
  // `out` leaves it valid, but the response must outlive any use of the reader.
  MultiRangeResponse out{std::move(*response), nullptr};
  out.parts = std::make_unique<MultipartReader>(*out.response, std::move(*boundary),
                                                std::move(ranges), total);
  return out;
}

base::Result<std::unique_ptr<HttpResponse>> RangeClient::GetHead(std::string_view path,
                                                                 std::int64_t most,
                                                                 std::int64_t& total) const {
  auto response = Send(path, 0, most - 1);
  if (!response) return response;
  auto range = (*response)->Header("Content-Range");
  const auto slash = range ? range->rfind('/') : std::string::npos;
  // With `most` 100, a file of 250 bytes must answer "bytes 0-99/250" and one of 40 "bytes
  // 0-39/40". A missing header gives -1, and the size test then stops the condition before `range`
  // is dereferenced.
  const std::int64_t size =
      slash == std::string::npos ? -1 : Count(std::string_view(*range).substr(slash + 1));
  // Parsed only for its total; the whole text is then compared with the one expected.
  if ((*response)->StatusCode() != 206 || size <= 0 ||
      *range != ContentRange(0, std::min(most, size) - 1, size)) {
    return std::unexpected(Refused(path, **response));
  }
  // Set only on success; a refusal leaves the caller's value alone.
  total = size;
  return response;
}

base::Status ReadExactly(HttpResponse& response, std::span<char> out) {
  auto got = base::ReadFull(response, out);
  if (!got) return std::unexpected(got.error());
  // ReadFull reports an early end as a short count, not an error, so it is turned into a failure
  // here.
  if (*got < out.size()) return base::Fail("range body ended early");
  return {};
}

base::Status ReadAppend(HttpResponse& response, std::size_t n, std::string& out) {
  const std::size_t at = out.size();
  // The span is taken after this, since growing may move the storage. If the read fails, `out`
  // stays longer by `n` and its tail is not all body data.
  out.resize(at + n);
  return ReadExactly(response, {out.data() + at, n});
}

// Owning the response by value destroys it on return, whatever the read gave, so the result is
// dropped.
void EndResponse(std::unique_ptr<HttpResponse> response) { (void)response->Next(1); }

}  // namespace update
