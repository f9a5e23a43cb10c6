#include "platform/rpc/Connection.h"
#include "platform/rpc/Service.h"

namespace xal::rpc {

Call::Call(std::weak_ptr<Connection> connection, uint64_t callId, std::function<void()> onEnd)
    : connection_(std::move(connection)), callId_(callId), onEnd_(std::move(onEnd)) {}

Call::~Call() {
  // A call dropped unanswered still ends, so the peer does not wait for ever.
  if (status().code == -1) Finish(AppStatus::CANCELLED("call dropped by the service"));
}

Status Call::status() const {
  xal::LockGuard lock(mutex_);
  if (status_.code == -1) {
    // A call whose connection has gone has ended with it (a connection never reopens).
    const auto connection = connection_.lock();
    if (!connection || !connection->IsOpen()) return AppStatus::UNAVAILABLE("connection lost");
  }
  return status_;
}

bool Call::Write(const google::protobuf::Message& message) {
  xal::LockGuard lock(mutex_);
  if (status_.code != -1) return false;
  auto connection = connection_.lock();
  if (!connection) return false;
  ostrad::xal::rpc::FrameMsg frame;
  frame.set_kind(ostrad::xal::rpc::FrameMsg::STREAM_MESSAGE);
  frame.set_call_id(callId_);
  message.SerializeToString(frame.mutable_payload());
  return connection->Send(frame);
}

bool Call::Reply(const google::protobuf::Message& reply) { return End(Status::Ok(), &reply); }

bool Call::Finish(const Status& status) { return End(status, nullptr); }

bool Call::End(const Status& status, const google::protobuf::Message* reply) {
  std::function<void()> onEnd;
  bool sent = false;
  {
    xal::LockGuard lock(mutex_);
    if (status_.code != -1) return false;
    status_ = status;
    if (status_.code == -1) status_ = AppStatus::INTERNAL("call finished with the open status");
    if (auto connection = connection_.lock()) {
      ostrad::xal::rpc::FrameMsg frame;
      frame.set_kind(ostrad::xal::rpc::FrameMsg::RESPONSE);
      frame.set_call_id(callId_);
      frame.set_status_code(status_.code);
      if (!status_.text.empty()) frame.set_status_text(status_.text);
      if (reply != nullptr) reply->SerializeToString(frame.mutable_payload());
      sent = connection->Send(frame);
    }
    onEnd.swap(onEnd_);
  }
  if (onEnd) onEnd();
  return sent;
}

}  // namespace xal::rpc
