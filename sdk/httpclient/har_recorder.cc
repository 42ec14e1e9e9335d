/*
 * Captures HTTP exchanges and renders them as a HAR log in JSON. The middleware times each round
 * trip and passes the request and its outcome to a shared HARRecorder, which stores cut-down
 * copies until Render writes them out. One mutex guards the entries and the count of body bytes
 * kept, so calls on several threads can share a recorder. A context can carry the recorder to code
 * further along.
 */
#include "sdk/httpclient/har_recorder.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "sdk/data/json_text.h"

namespace vontra::sdk::backend::httpclient {
namespace {

// Storing and looking up must both go through this one key object.
const ContextKey<std::shared_ptr<HARRecorder>> kRecorderKey("har-recorder");

std::string RFC3339(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // Flooring to whole seconds keeps a fraction out of the formatted time, since the milliseconds
  // are added by hand, padded to three digits: 5 becomes ".005".
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", std::chrono::floor<std::chrono::seconds>(t), ms);
}

void WriteHeaders(data::JSONBuilder& w, const Headers& headers) {
  w.BeginArray();
  for (const auto& [name, values] : headers) {
    // A header with several values yields one object per value, each repeating the name.
    for (const auto& value : values) {
      w.BeginObject();
      w.Key("name");
      w.String(name);
      w.Key("value");
      w.String(value);
      w.EndObject();
    }
  }
  w.EndArray();
}

class HARCapture final : public Middleware {
 public:
  explicit HARCapture(std::shared_ptr<HARRecorder> recorder) : recorder_(std::move(recorder)) {}
  std::string_view Name() const override { return "sdk-har-capture"; }
  errors::Result<Response> RoundTrip(const ClientOptions&, Request& req, const RoundTripper& next) const override {
    Request seen = req;  // the body as sent, kept before the transport consumes it
    // The wall clock gives the entry's timestamp; the steady clock gives the duration, which a
    // clock adjustment must not distort.
    const auto started = std::chrono::system_clock::now();
    const auto t0 = std::chrono::steady_clock::now();
    auto resp = next(req);
    // Failed calls are recorded too, and the caller gets the result unchanged.
    recorder_->Record(seen, resp, started, std::chrono::steady_clock::now() - t0);
    return resp;
  }

 private:
  std::shared_ptr<HARRecorder> recorder_;
};

}  // namespace

// Cuts a body to the smallest of its size, the limit per body and the room left in total, then
// counts it as used. With a total of 100, 90 already kept and a body limit of 50, a body of 30
// keeps 10, and later bodies keep nothing. It changes kept_ without locking, so the caller must
// hold mu_.
std::string HARRecorder::Keep(const std::string& body) {
  size_t room = total_limit_ > kept_ ? total_limit_ - kept_ : 0;
  size_t n = std::min({body.size(), body_limit_, room});
  kept_ += n;
  return body.substr(0, n);
}

void HARRecorder::Record(const Request& req, const errors::Result<Response>& resp,
                         std::chrono::system_clock::time_point started, std::chrono::nanoseconds took) {
  std::lock_guard lock(mu_);
  Entry e{req, std::nullopt, "", started, took};
  // The request body takes its share of the total before the response body does.
  e.request.Body = Keep(req.Body);
  if (resp.ok()) {
    e.response = *resp;
    e.response->Body = Keep(resp->Body);
  } else {
    e.error = resp.error().Message();
  }
  entries_.push_back(std::move(e));
}

bool HARRecorder::Empty() const {
  std::lock_guard lock(mu_);
  return entries_.empty();
}

errors::Result<std::string> HARRecorder::Render() const {
  // Held for the whole rendering, so entries cannot be added while the loop walks them; a
  // concurrent Record waits.
  std::lock_guard lock(mu_);
  std::string out;
  data::JSONBuilder w(out, data::kPlainEscape);
  w.BeginObject();
  w.Key("log");
  w.BeginObject();
  w.Key("version");
  w.String("1.2");
  w.Key("creator");
  w.BeginObject();
  w.Key("name");
  w.String("vontra-plugin-sdk");
  w.Key("version");
  w.String("1.0");
  w.EndObject();
  w.Key("entries");
  w.BeginArray();
  for (const Entry& e : entries_) {
    const double ms = std::chrono::duration<double, std::milli>(e.took).count();
    w.BeginObject();
    w.Key("startedDateTime");
    w.String(RFC3339(e.started));
    w.Key("time");
    w.Float64(ms);
    w.Key("request");
    w.BeginObject();
    w.Key("method");
    w.String(e.request.Method);
    w.Key("url");
    w.String(e.request.URL);
    w.Key("httpVersion");
    w.String("HTTP/1.1");
    w.Key("headers");
    WriteHeaders(w, e.request.Header);
    w.Key("bodySize");
    w.Int(int64_t(e.request.Body.size()));
    if (!e.request.Body.empty()) {
      w.Key("postData");
      w.BeginObject();
      w.Key("text");
      w.String(e.request.Body);
      w.EndObject();
    }
    w.EndObject();
    w.Key("response");
    w.BeginObject();
    w.Key("status");
    // A failed call has no response, so it is written with status 0, no headers and empty content,
    // and its message goes under "_error".
    w.Int(e.response ? e.response->StatusCode : 0);
    w.Key("headers");
    WriteHeaders(w, e.response ? e.response->Header : Headers());
    w.Key("content");
    w.BeginObject();
    w.Key("size");
    w.Int(e.response ? int64_t(e.response->Body.size()) : 0);
    w.Key("text");
    w.String(e.response ? e.response->Body : "");
    w.EndObject();
    if (!e.error.empty()) {
      w.Key("_error");
      w.String(e.error);
    }
    w.EndObject();
    w.Key("timings");
    w.BeginObject();
    // Only the total duration was measured, so all of it is put under "wait".
    w.Key("send");
    w.Int(0);
    w.Key("wait");
    w.Float64(ms);
    w.Key("receive");
    w.Int(0);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  // The writes above are not checked one by one; the builder's error is looked at once, before the
  // text is handed out.
  if (w.error()) return w.error();
  return out;
}

std::shared_ptr<const Middleware> NewHARCaptureMiddleware(std::shared_ptr<HARRecorder> recorder) {
  return std::make_shared<HARCapture>(std::move(recorder));
}

Context WithHARRecorder(const Context& ctx, std::shared_ptr<HARRecorder> recorder) {
  return ctx.WithValue(kRecorderKey, std::move(recorder));
}

std::shared_ptr<HARRecorder> HARRecorderFromContext(const Context& ctx) {
  const auto* r = ctx.Value(kRecorderKey);
  // A context without a recorder gives a null pointer, which callers must check for.
  return r ? *r : nullptr;
}

}  // namespace vontra::sdk::backend::httpclient
