// The service-insertion decoders: one record for every update, whatever its operation, holding
// the parsed message serialised again.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// SET -> update, CLEAR -> delete, anything else -> 0 (the app logs and skips it).
uint32_t ServiceInsertionOperation(uint32_t dbOperation) {
  if (dbOperation == PB_OP_SET) return OPERATION_UPDATE;
  if (dbOperation == PB_OP_CLEAR) return OPERATION_DELETE;
  // PB_OP_UPDATE (12) ends here too, despite its name: only PB_OP_SET (7) becomes
  // OPERATION_UPDATE, and only PB_OP_CLEAR (8) becomes OPERATION_DELETE.
  return 0;
}

// Object is named by the caller because no parameter mentions it; Op and Key are deduced. The
// parsed object lives only for this call, while op and objectId belong to the caller and are
// filled here. Key turns the parsed object into the text that identifies it.
template <class Object, class Op, class Key>
void DecodeServiceInsertion(uint32_t objectType, const char* receipt, const db::MonitorUpdateMsg& update, Op& op,
                            std::string& objectId, UpdateRecordList& out, Key key) {
  Object object;
  // Has to come first: the key, the operation and the value below are all read from what this
  // fills.
  ParseUpdateBodies(update, object, op);
  objectId = key(object);
  const uint32_t dbOperation = DatabaseOperation(op);
  HAVLO_LOG(kLogInfo, receipt, PBOpTypeToString(dbOperation), MessageLogText(object));
  // The value is the parsed object's bytes for a CLEAR as well, so a delete record is not
  // necessarily empty. An operation such as 12 still adds its record, with operation 0.
  out.emplace_back(objectType, objectId, ServiceInsertionOperation(dbOperation), 0, object.SerializeAsString());
}

}  // namespace

void Decoder::DecodeSiRedirectionPolicy(const Update& update, db::SiRedirectionPolicyOpMsg& op, std::string& objectId,
                                        Records& out) {
  // Redirection policies and service chains are keyed by the serialised form of their id, unlike
  // service paths, whose key is readable decimal text.
  DecodeServiceInsertion<db::SiRedirectionPolicyMsg>(
      ObjType::SI_REDIRECTION_POLICY, "Decoder: Received SiRedirectionPolicyMsg (Operation %1): %2", update, op, objectId, out,
      [](const db::SiRedirectionPolicyMsg& policy) { return SerializedId(policy.id()); });
}

void Decoder::DecodeSiServiceChain(const Update& update, db::SiServiceChainOpMsg& op, std::string& objectId,
                                   Records& out) {
  DecodeServiceInsertion<db::SiServiceChainMsg>(
      ObjType::SI_SERVICE_CHAIN, "Decoder: Received SiServiceChainMsg (Operation %1): %2", update, op, objectId, out,
      [](const db::SiServiceChainMsg& chain) { return SerializedId(chain.id()); });
}

// Paths are keyed by their number: the decimal text of service_path_id (0 when absent).
void Decoder::DecodeSiServicePath(const Update& update, db::SiServicePathOpMsg& op, std::string& objectId,
                                  Records& out) {
  DecodeServiceInsertion<db::SiServicePathMsg>(
      ObjType::SI_SERVICE_PATH, "Decoder: Received SiServicePathMsg (Operation %1): %2", update, op, objectId, out,
      [](const db::SiServicePathMsg& path) { return std::to_string(path.service_path_id()); });
}

}  // namespace Havlo
