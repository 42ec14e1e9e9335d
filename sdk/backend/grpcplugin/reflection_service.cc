/*
 * Answers gRPC server reflection requests from the descriptors linked into the process and the
 * service names held by the RPC server. One call is a loop over a two-way stream: read a request,
 * build its response through the helpers, write it, repeat. A failed lookup becomes an error
 * inside that response, so the stream goes on, and the set of sent file names lasts as long as the
 * stream.
 */
#include "sdk/backend/grpcplugin/reflection_service.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <set>
#include <string>
#include <vector>

namespace vontra::sdk::backend::grpcplugin {
namespace {

namespace pb = google::protobuf;
using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;

void SetError(ServerReflectionResponse& response, grpc::StatusCode code, const char* message) {
  response.mutable_error_response()->set_error_code(code);
  response.mutable_error_response()->set_error_message(message);
}

// Adds `file` and, before it, every file it imports that this stream has not sent yet.
void AddFile(const pb::FileDescriptor* file, std::set<std::string>& sent,
             grpc::reflection::v1alpha::FileDescriptorResponse& out) {
  // The name goes in before the imports are walked, so a shared import is sent once: if a imports
  // b and c, and both import d, the order is a, b, d, c.
  if (!sent.insert(file->name()).second) return;
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  out.add_file_descriptor_proto(proto.SerializeAsString());
  for (int i = 0; i < file->dependency_count(); ++i) AddFile(file->dependency(i), sent, out);
}

void SendFile(const pb::FileDescriptor* file, std::set<std::string>& sent, ServerReflectionResponse& response,
              const char* not_found) {
  // A file sent earlier on the stream still selects the file descriptor response, only with an
  // empty list, so a repeated request is not answered as not found.
  if (file == nullptr) return SetError(response, grpc::StatusCode::NOT_FOUND, not_found);
  AddFile(file, sent, *response.mutable_file_descriptor_response());
}

}  // namespace

grpc::Status ReflectionService::ServerReflectionInfo(
    grpc::ServerContext* context, grpc::ServerReaderWriter<ServerReflectionResponse, ServerReflectionRequest>* stream) {
  static constexpr RpcInfo kInfo{"/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", true, true};
  // Interceptors may add observers here before the loop runs; the loop uses the raw stream, so it
  // has to report each message itself.
  ObservedStream observed;
  return server_.RunStream(*context, kInfo, observed, [&](const Context&) -> errors::Error {
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    std::set<std::string> sent;
    ServerReflectionRequest request;
    while (stream->Read(&request)) {
      observed.MessageReceived();
      ServerReflectionResponse response;
      response.set_valid_host(request.host());
      *response.mutable_original_request() = request;
      switch (request.message_request_case()) {
        case ServerReflectionRequest::kListServices:
          for (const std::string& name : server_.ServiceNames()) {
            response.mutable_list_services_response()->add_service()->set_name(name);
          }
          break;
        case ServerReflectionRequest::kFileByFilename:
          SendFile(pool->FindFileByName(request.file_by_filename()), sent, response, "File not found.");
          break;
        case ServerReflectionRequest::kFileContainingSymbol:
          SendFile(pool->FindFileContainingSymbol(request.file_containing_symbol()), sent, response,
                   "Symbol not found.");
          break;
        case ServerReflectionRequest::kFileContainingExtension: {
          const auto& ext = request.file_containing_extension();
          const pb::Descriptor* type = pool->FindMessageTypeByName(ext.containing_type());
          // The lookup needs a real type, so an unknown type name skips it and ends as not found
          // too.
          const pb::FieldDescriptor* field =
              type == nullptr ? nullptr : pool->FindExtensionByNumber(type, ext.extension_number());
          SendFile(field == nullptr ? nullptr : field->file(), sent, response, "Extension not found.");
          break;
        }
        case ServerReflectionRequest::kAllExtensionNumbersOfType: {
          const pb::Descriptor* type = pool->FindMessageTypeByName(request.all_extension_numbers_of_type());
          if (type == nullptr) {
            SetError(response, grpc::StatusCode::NOT_FOUND, "Type not found.");
            break;
          }
          std::vector<const pb::FieldDescriptor*> extensions;
          pool->FindAllExtensions(type, &extensions);
          // Selected before the loop so that a known type without extensions gets an empty list,
          // not an error.
          auto* numbers = response.mutable_all_extension_numbers_response();
          numbers->set_base_type_name(type->full_name());
          for (const auto* field : extensions) numbers->add_extension_number(field->number());
          break;
        }
        case ServerReflectionRequest::MESSAGE_REQUEST_NOT_SET:
          SetError(response, grpc::StatusCode::UNIMPLEMENTED, "The server does not support this request.");
          break;
      }
      // A failed write means the stream is finished: this break leaves the read loop, not the
      // switch, and the message is not reported as sent.
      if (!stream->Write(response)) break;
      observed.MessageSent();
    }
    return {};
  });
}

}  // namespace vontra::sdk::backend::grpcplugin
