#include "sdk/serve/reflection.h"

#include <set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>

#include "sdk/serve/call_context.h"

namespace serve {

namespace {

namespace v1 = grpc::reflection::v1;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// Adds `file` and, after it, those of its dependencies (transitively) that
// this stream has not been sent yet. The file asked for comes every time,
// also when the stream sent it before: clients ask again for what they need
// and take an empty answer for a file the server does not have.
void addFile(const FileDescriptor* file, std::set<std::string>* sent, v1::FileDescriptorResponse* out) {
  sent->insert(file->name());
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  out->add_file_descriptor_proto(proto.SerializeAsString());
  for (int i = 0; i < file->dependency_count(); ++i) {
    const FileDescriptor* dep = file->dependency(i);
    if (sent->count(dep->name()) == 0) addFile(dep, sent, out);
  }
}

void notFound(const std::string& what, v1::ServerReflectionResponse* resp) {
  resp->mutable_error_response()->set_error_code(grpc::StatusCode::NOT_FOUND);
  resp->mutable_error_response()->set_error_message(what + " not found.");
}

void answer(const v1::ServerReflectionRequest& req, const std::vector<std::string>* services,
            std::set<std::string>* sent, v1::ServerReflectionResponse* resp) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  resp->set_valid_host(req.host());
  *resp->mutable_original_request() = req;
  switch (req.message_request_case()) {
    case v1::ServerReflectionRequest::kFileByFilename: {
      const FileDescriptor* file = pool->FindFileByName(req.file_by_filename());
      if (file == nullptr) return notFound("File", resp);
      addFile(file, sent, resp->mutable_file_descriptor_response());
      return;
    }
    case v1::ServerReflectionRequest::kFileContainingSymbol: {
      const FileDescriptor* file = pool->FindFileContainingSymbol(req.file_containing_symbol());
      if (file == nullptr) return notFound("Symbol", resp);
      addFile(file, sent, resp->mutable_file_descriptor_response());
      return;
    }
    case v1::ServerReflectionRequest::kFileContainingExtension: {
      const auto& ext = req.file_containing_extension();
      const google::protobuf::Descriptor* type = pool->FindMessageTypeByName(ext.containing_type());
      if (type == nullptr) return notFound("Type", resp);
      const google::protobuf::FieldDescriptor* field = pool->FindExtensionByNumber(type, ext.extension_number());
      if (field == nullptr) return notFound("Extension", resp);
      addFile(field->file(), sent, resp->mutable_file_descriptor_response());
      return;
    }
    case v1::ServerReflectionRequest::kAllExtensionNumbersOfType: {
      const google::protobuf::Descriptor* type = pool->FindMessageTypeByName(req.all_extension_numbers_of_type());
      if (type == nullptr) return notFound("Type", resp);
      std::vector<const google::protobuf::FieldDescriptor*> extensions;
      pool->FindAllExtensions(type, &extensions);
      auto* numbers = resp->mutable_all_extension_numbers_response();
      numbers->set_base_type_name(type->full_name());
      for (const auto* field : extensions) numbers->add_extension_number(field->number());
      return;
    }
    case v1::ServerReflectionRequest::kListServices: {
      auto* list = resp->mutable_list_services_response();
      if (services != nullptr) {
        for (const std::string& name : *services) list->add_service()->set_name(name);
      }
      return;
    }
    default:
      resp->mutable_error_response()->set_error_code(grpc::StatusCode::UNIMPLEMENTED);
      resp->mutable_error_response()->set_error_message("The server does not support this request type.");
      return;
  }
}

// Builds the v1 service into a server the way the framework's plug-in does
// for v1alpha, so that both see the same list of services.
class reflectionV1Plugin final : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "teldrix_reflection_v1"; }
  void InitServer(grpc::ServerInitializer* si) override { si->RegisterService(service_); }
  void Finish(grpc::ServerInitializer* si) override { service_->SetServiceList(si->GetServiceList()); }
  void ChangeArguments(const std::string&, void*) override {}
  bool has_sync_methods() const override { return true; }
  bool has_async_methods() const override { return false; }

 private:
  std::shared_ptr<ReflectionV1Service> service_ = std::make_shared<ReflectionV1Service>();
};

class reflectionOption final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<reflectionV1Plugin>());
  }
};

}  // namespace

void AddReflection(grpc::ServerBuilder& builder) {
  // The framework's v1alpha plug-in joins every server builder of a process
  // that links it, from the builder's construction on; this call (which
  // registers it at most once) keeps the library linked. The v1 plug-in
  // comes after it, so v1alpha registers first.
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  builder.SetOption(std::make_unique<reflectionOption>());
}

grpc::Status ReflectionV1Service::ServerReflectionInfo(
    grpc::ServerContext* ctx,
    grpc::ServerReaderWriter<v1::ServerReflectionResponse, v1::ServerReflectionRequest>* stream) {
  callContext call(ctx);  // cancels the stream when serving stops
  std::set<std::string> sent;
  v1::ServerReflectionRequest req;
  while (stream->Read(&req)) {
    v1::ServerReflectionResponse resp;
    answer(req, services_, &sent, &resp);
    if (!stream->Write(resp)) break;
  }
  return grpc::Status::OK;
}

}  // namespace serve
