/*
 * Sends one request over a fresh connection and parses the answer by hand. Fetch dials, writes the
 * head and the body, then gives the connection to an AnswerReader, which collects received bytes
 * in in_. ReadHead takes the status line and headers off that buffer and leaves any body bytes
 * already received, so the body readers must run after it and start from what is there. Failures
 * leave as a FetchError, filled from the reader's flags once reading has begun.
 */
#include "sdk/httpclient/fetch/fetch.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace vontra::sdk::backend::httpclient::fetch {
namespace {

// Fill grows the buffer by this much at a time, so a bound checked between fills can be overshot
// by up to one such chunk.
constexpr std::size_t kReadChunk = 16 * 1024;
// The most bytes of a chunk-size line (its extensions included).
constexpr std::size_t kMaxChunkLine = 1024;

bool HeaderIs(std::string_view name, std::string_view want) {
  return name.size() == want.size() && ::strncasecmp(name.data(), want.data(), want.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// In base 10 the whole text must be digits, so "12a" gives nothing. In base 16 parsing stops at
// the first other character, so the caller has to check the rest. A value too large for size_t
// also gives nothing.
std::optional<std::size_t> ParseSize(std::string_view text, int base) {
  std::size_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || p == text.data()) return std::nullopt;
  if (base == 10 && p != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads one answer off a connection: `in` holds bytes received and not yet used.
class AnswerReader {
 public:
  AnswerReader(Connection& conn, std::size_t max_body) : conn_(conn), max_body_(max_body) {}

  errors::Result<Response> Read(bool head) {
    for (;;) {
      if (errors::Error err = ReadHead()) return Fail(err);
      if (status_ < 100 || status_ >= 200 || status_ == 101) break;
      // Without this reset, a connection that closes after a 100 would be reported as failing in
      // the body with status 100, instead of before any final headers.
      headers_done_ = false;  // an informational answer: the final one follows
    }
    Response response{status_, {}};
    errors::Error err;
    // These answers end at their headers even when they announce a Content-Length; waiting for
    // that body would run into the end of the stream or the deadline.
    if (head || status_ == 204 || status_ == 304) {
      // no body
    } else if (chunked_) {
      err = ReadChunked(response.body);
    } else if (length_) {
      err = ReadLength(*length_, response.body);
    } else {
      err = ReadToEnd(response.body);
    }
    if (err) return Fail(err);
    return response;
  }

 private:
  errors::Error Fail(errors::Error cause) const {
    return errors::Make<FetchError>(std::move(cause), headers_done_, headers_done_ ? status_ : 0, too_long_);
  }

  // Receives more bytes into in_; false at the end of the stream.
  errors::Result<bool> Fill() {
    // The buffer is enlarged first so that the connection writes straight into it, then cut back
    // to what came; on an error it returns to its old size.
    const std::size_t old = in_.size();
    in_.resize(old + kReadChunk);
    auto n = conn_.Read(in_.data() + old, kReadChunk);
    in_.resize(old + (n.ok() ? *n : 0));
    if (!n.ok()) return n.error();
    return *n > 0;
  }

  errors::Error ReadHead() {
    std::size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (in_.size() > kMaxHeaderBytes) return errors::Errorf("the answer's headers pass {} bytes", kMaxHeaderBytes);
      auto more = Fill();
      if (!more.ok()) return more.error();
      if (!*more) return errors::New(in_.empty() ? "Empty reply from server" : "the answer ends inside its headers");
    }
    // The end mark may arrive in the same fill that passes the bound, which the check inside the
    // loop does not see.
    if (end > kMaxHeaderBytes) return errors::Errorf("the answer's headers pass {} bytes", kMaxHeaderBytes);
    // Both views point into in_, so nothing may fill or erase the buffer until the header loop is
    // done.
    std::string_view head(in_.data(), end);
    std::string_view line = head.substr(0, head.find("\r\n"));
    // The shortest accepted line is like "HTTP/1.1 200": eight characters, a space at index 8 and
    // the code at 9 to 11.
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') {
      return errors::New("the answer is not HTTP/1.x");
    }
    auto code = ParseSize(line.substr(9, 3), 10);
    if (!code || *code < 100 || *code > 999) return errors::New("the answer's status line has no status code");
    status_ = static_cast<int>(*code);
    // Framing is cleared for each head, so an informational answer's headers cannot decide how the
    // final body is read.
    chunked_ = false;
    length_.reset();
    for (std::size_t at = line.size() + 2; at < head.size();) {
      std::size_t next = head.find("\r\n", at);
      // The last header has no line end here, because `head` stops before the blank line's CRLF
      // pair.
      if (next == std::string_view::npos) next = head.size();
      std::string_view header = head.substr(at, next - at);
      at = next + 2;
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = header.substr(0, colon), value = Trim(header.substr(colon + 1));
      if (HeaderIs(name, "Transfer-Encoding")) {
        // Only the last coding counts, so "gzip, chunked" is read as chunked.
        chunked_ = value.size() >= 7 && HeaderIs(value.substr(value.size() - 7), "chunked");
      } else if (HeaderIs(name, "Content-Length")) {
        length_ = ParseSize(value, 10);
        if (!length_) return errors::New("the answer has an invalid Content-Length");
      }
    }
    in_.erase(0, end + 4);
    headers_done_ = true;
    return {};
  }

  errors::Error TooLong() {
    too_long_ = true;
    return errors::Errorf("the answer is longer than {} bytes", max_body_);
  }

  errors::Error ReadLength(std::size_t length, std::string& body) {
    // An announced length over the bound fails before any more of the body is received.
    if (length > max_body_) return TooLong();
    while (in_.size() < length) {
      auto more = Fill();
      if (!more.ok()) return more.error();
      // With 100 bytes announced and 17 received, the message says 83 remain.
      if (!*more) return errors::Errorf("transfer closed with {} bytes remaining to read", length - in_.size());
    }
    body.assign(in_, 0, length);
    return {};
  }

  // Without chunks or a length, the end of the stream marks the end of the body. The bound is
  // tested again after each fill that brought data, so a body returned here never passes it.
  errors::Error ReadToEnd(std::string& body) {
    for (;;) {
      if (in_.size() > max_body_) return TooLong();
      auto more = Fill();
      if (!more.ok()) return more.error();
      if (!*more) break;
    }
    body = std::move(in_);
    in_.clear();
    return {};
  }

  // Takes one CRLF-ended line off in_.
  errors::Result<std::string> Line() {
    std::size_t end;
    while ((end = in_.find("\r\n")) == std::string::npos) {
      if (in_.size() > kMaxChunkLine) return errors::New("invalid chunk framing");
      auto more = Fill();
      if (!more.ok()) return more.error();
      if (!*more) return errors::New("transfer closed inside a chunked answer");
    }
    std::string line = in_.substr(0, end);
    in_.erase(0, end + 2);
    return line;
  }

  errors::Error ReadChunked(std::string& body) {
    for (;;) {
      auto line = Line();
      if (!line.ok()) return line.error();
      std::string_view size_text = Trim(std::string_view(*line).substr(0, line->find(';')));
      auto size = ParseSize(size_text, 16);
      // The second test catches what base 16 parsing lets through: "1g" would otherwise count as
      // 1.
      if (!size || size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return errors::New("invalid chunk framing");
      }
      if (*size == 0) break;
      // body never exceeds max_body_, so the subtraction cannot wrap, while adding a huge chunk
      // size to body.size() could. With a bound of 100 and 90 bytes held, a chunk of 10 passes and
      // one of 11 fails.
      if (*size > max_body_ - body.size()) return TooLong();
      while (in_.size() < *size + 2) {
        auto more = Fill();
        if (!more.ok()) return more.error();
        if (!*more) return errors::New("transfer closed inside a chunked answer");
      }
      if (in_.compare(*size, 2, "\r\n") != 0) return errors::New("invalid chunk framing");
      body.append(in_, 0, *size);
      in_.erase(0, *size + 2);
    }
    // Trailers, up to the blank line that ends them.
    for (std::size_t trailer_bytes = 0;;) {
      auto line = Line();
      if (!line.ok()) return line.error();
      // An answer without trailers ends in "0", a line end and a blank line, so this returns on
      // the first pass. Trailers are counted but not kept.
      if (line->empty()) return {};
      trailer_bytes += line->size();
      if (trailer_bytes > kMaxHeaderBytes)
        return errors::Errorf("the answer's trailers pass {} bytes", kMaxHeaderBytes);
    }
  }

  Connection& conn_;
  std::size_t max_body_;
  std::string in_;
  int status_ = 0;
  bool chunked_ = false;
  std::optional<std::size_t> length_;
  bool headers_done_ = false;
  bool too_long_ = false;
};

}  // namespace

errors::Result<Response> Fetch(const Request& request) {
  // The start is taken before dialing, so connecting counts towards the elapsed time.
  const Limits limits{std::chrono::steady_clock::now(), request.deadline, request.cancelled};
  auto conn = Connection::Dial(request.url, request.ca_file, limits);
  if (!conn.ok()) return errors::Make<FetchError>(conn.error(), false, 0, false);

  // Asking the server to close lets ReadToEnd see an end when the answer has no other framing.
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n", request.method,
                                 request.url.target(), request.url.authority());
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  if (request.method != "GET") head += fmt::format("Content-Length: {}\r\n", request.body.size());
  head += "\r\n";
  errors::Error sent = (*conn)->WriteAll(head);
  if (!sent && !request.body.empty()) sent = (*conn)->WriteAll(request.body);
  if (sent) return errors::Make<FetchError>(sent, false, 0, false);

  return AnswerReader(**conn, request.max_body_bytes).Read(request.method == "HEAD");
}

}  // namespace vontra::sdk::backend::httpclient::fetch
