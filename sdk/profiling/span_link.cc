/*
 * Wraps a tracer provider so that starting a span also labels the current thread for the profiler,
 * which lets samples be matched to spans. Start calls the wrapped tracer, notes the local root
 * span in the context, sets the labels and returns a LinkedSpan whose End puts the earlier labels
 * back. The root is found only through the context, so children must be started from the context
 * that Start returned. Labels belong to a thread, so a span should end on the thread that started
 * it.
 */
#include "sdk/profiling/span_link.h"

#include <string>

#include "sdk/profiling/labels.h"

namespace vontra::sdk::profiling {
namespace {

namespace tracing = backend::tracing;

// The first span started through this wrapper along a chain of contexts; its descendants read it
// from there.
struct LocalRootSpan {
  std::string span_id;  // 16 lower-case hex digits
  std::string name;
};
const ContextKey<LocalRootSpan> kLocalRootKey("profiling.localRootSpan");

// Forwards everything to the span; ending it gives the thread back the labels it had before.
class LinkedSpan final : public tracing::Span {
 public:
  LinkedSpan(std::shared_ptr<tracing::Span> span, LabelSetPtr restore)
      : span_(std::move(span)), restore_(std::move(restore)) {}
  tracing::SpanContext GetSpanContext() const override { return span_->GetSpanContext(); }
  bool IsRecording() const override { return span_->IsRecording(); }
  void SetAttribute(std::string key, tracing::AttributeValue value) override {
    span_->SetAttribute(std::move(key), std::move(value));
  }
  void SetStatusError(std::string description) override { span_->SetStatusError(std::move(description)); }
  void RecordError(const errors::Error& err) override { span_->RecordError(err); }
  void AddEvent(std::string name, tracing::SpanAttributes attributes) override {
    span_->AddEvent(std::move(name), std::move(attributes));
  }
  void End() override {
    span_->End();
    // With B started inside A, ending B brings back A's labels and ending A those from before.
    // Ended the other way round, B would put A's labels back after A is over.
    SetThreadLabels(restore_);
  }

 private:
  std::shared_ptr<tracing::Span> span_;
  LabelSetPtr restore_;
};

class LinkedTracer final : public tracing::Tracer {
 public:
  LinkedTracer(std::shared_ptr<const tracing::Tracer> tracer, SpanLinkSettings settings)
      : tracer_(std::move(tracer)), settings_(settings) {}

  std::pair<Context, std::shared_ptr<tracing::Span>> Start(const Context& ctx, std::string_view name,
                                                           tracing::SpanAttributes attributes,
                                                           tracing::StartOptions options) const override {
    auto [started, span] = tracer_->Start(ctx, name, std::move(attributes), std::move(options));
    const tracing::SpanContext sc = span->GetSpanContext();
    const bool sampled = sc.IsSampled();
    // Without a name or a sampled id this span has nothing of its own to show, so it is returned
    // unwrapped and the labels stay as they are. It is not noted as local root either, so a child
    // can still become one.
    if (!sampled && name.empty()) return {started, span};

    const LocalRootSpan* root = ctx.Value(kLocalRootKey);
    const bool is_root = root == nullptr;
    LocalRootSpan own{sc.SpanIDHex(), std::string(name)};
    if (is_root) started = started.WithValue(kLocalRootKey, own);
    const LocalRootSpan& local_root = is_root ? own : *root;

    // Only a span whose own id is meant for the labels is marked. Under LocalRoot a child's
    // samples carry the root's id, so the child gets no attribute.
    if (settings_.span_id == SpanLinkScope::EverySpan || (settings_.span_id == SpanLinkScope::LocalRoot && is_root)) {
      span->SetAttribute(kProfileIDAttribute, own.span_id);
    }

    LabelList labels;
    // With LocalRoot, a span "query" started under "handle" is labelled "handle"; with EverySpan
    // it is labelled "query".
    const std::string* span_name = Pick(settings_.span_name, local_root.name, own.name);
    if (span_name != nullptr && !span_name->empty()) labels.emplace_back("span_name", *span_name);
    const std::string* span_id = Pick(settings_.span_id, local_root.span_id, own.span_id);
    // The name is set for unsampled spans too, but ids only for sampled ones.
    if (sampled && span_id != nullptr) labels.emplace_back("span_id", *span_id);
    if (sampled && is_root) labels.emplace_back("trace_id", sc.TraceIDHex());

    // Taken from the caller's context rather than from the thread, so labels set on the thread
    // alone are not brought back by End.
    LabelSetPtr before = LabelsFromContext(ctx);
    auto [labelled, set] = WithLabels(started, labels);
    SetThreadLabels(set);
    return {labelled, std::make_shared<LinkedSpan>(std::move(span), std::move(before))};
  }

 private:
  // The result points at one of the arguments and is valid only as long as that string; null means
  // that no label is wanted.
  static const std::string* Pick(SpanLinkScope scope, const std::string& root, const std::string& own) {
    switch (scope) {
      case SpanLinkScope::LocalRoot:
        return &root;
      case SpanLinkScope::EverySpan:
        return &own;
      case SpanLinkScope::Off:
        break;
    }
    return nullptr;
  }

  std::shared_ptr<const tracing::Tracer> tracer_;
  SpanLinkSettings settings_;
};

class LinkingProvider final : public tracing::TracerProvider {
 public:
  LinkingProvider(std::shared_ptr<tracing::TracerProvider> wrapped, SpanLinkSettings settings)
      : wrapped_(std::move(wrapped)), settings_(settings) {}
  std::shared_ptr<const tracing::Tracer> GetTracer(std::string_view name) const override {
    return std::make_shared<LinkedTracer>(wrapped_->GetTracer(name), settings_);
  }
  errors::Error Shutdown(const Context& ctx) override { return wrapped_->Shutdown(ctx); }

 private:
  std::shared_ptr<tracing::TracerProvider> wrapped_;
  SpanLinkSettings settings_;
};

}  // namespace

std::shared_ptr<tracing::TracerProvider> NewSpanLinkingTracerProvider(std::shared_ptr<tracing::TracerProvider> wrapped,
                                                                      SpanLinkSettings settings) {
  return std::make_shared<LinkingProvider>(std::move(wrapped), settings);
}

}  // namespace vontra::sdk::profiling
