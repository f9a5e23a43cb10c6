/*
 * Turns the database operations on a field into remove and append calls on a callback supplied by
 * the caller. The operation alone decides what is emitted; old and new values are never compared,
 * only checked for presence or range. The list walk passes positions instead of values, so its
 * caller fetches the elements and builds the records.
 */
#include "cairndb/decoder/ElementChanges.h"

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace {

constexpr const char* kErrorTag = "errorCode:LCP00028";

}  // namespace

void EmitSingleValueChange(const char* label, uint32_t dbOperation, const google::protobuf::Message* oldValue,
                           const google::protobuf::Message* newValue,
                           const ostrad::xal::cairndb::MonitorUpdateMsg& update, const ValueEmit& emit) {
  if (dbOperation == PB_OP_CLEAR) {
    if (oldValue != nullptr) {
      emit(OPERATION_REMOVE, *oldValue);
    } else {
      HAVLO_LOG(kLogError, "Decoder: %1, clear has no old value, monitor update msg: %2", label, MessageLogText(update))
          .AddTag(kErrorTag);
    }
  } else if (dbOperation == PB_OP_SET) {
    // The removal goes first so that a receiver applying the records in order ends up holding the
    // new value even when it equals the old one; the reverse order would leave nothing.
    if (oldValue != nullptr) emit(OPERATION_REMOVE, *oldValue);
    if (newValue != nullptr) {
      emit(OPERATION_APPEND, *newValue);
    } else {
      HAVLO_LOG(kLogError, "Decoder: %1, set has no value, monitor update msg: %2", label, MessageLogText(update))
          .AddTag(kErrorTag);
    }
  }
}

void WalkElementOps(const char* label, const std::vector<uint32_t>& dbOperations, int oldCount, int newCount,
                    const ostrad::xal::cairndb::MonitorUpdateMsg& update, const ElementEmit& emit) {
  const auto sizeError = [&](int i) {
    HAVLO_LOG(kLogError, "Decoder: %1, msg size not match, op msg index %2 monitor update msg: %3", label, i,
              MessageLogText(update))
        .AddTag(kErrorTag);
  };
  // Only UPDATE advances k. With 2 old and 3 new elements, the operations UPDATE, APPEND, UPDATE
  // give: remove old 0, append new 0, append new 1, remove old 1, append new 2.
  int k = 0;
  const int count = static_cast<int>(dbOperations.size());
  for (int i = 0; i < count; ++i) {
    switch (dbOperations[static_cast<size_t>(i)]) {
      case PB_OP_SET:
        for (int j = 0; j < oldCount; ++j) emit(OPERATION_REMOVE, true, j);
        for (int j = 0; j < newCount; ++j) emit(OPERATION_APPEND, false, j);
        return;
      case PB_OP_CLEAR:
        for (int j = 0; j < oldCount; ++j) emit(OPERATION_REMOVE, true, j);
        return;
      case PB_OP_INSERT:
      case PB_OP_APPEND:
      case PB_OP_REMOVE:
        if (i >= newCount) {
          sizeError(i);
          return;
        }
        emit(dbOperations[static_cast<size_t>(i)] == PB_OP_REMOVE ? OPERATION_REMOVE : OPERATION_APPEND, false, i);
        break;
      case PB_OP_UPDATE:
        if (k >= oldCount) {
          HAVLO_LOG(kLogError,
                    "Decoder: %1, old msg size not match, op msg index %2 old msg index %3, monitor update msg: %4",
                    label, i, k, MessageLogText(update))
              .AddTag(kErrorTag);
          return;
        }
        emit(OPERATION_REMOVE, true, k++);
        // The removal is already out when this check fails, so the old element goes without a
        // replacement.
        if (i >= newCount) {
          sizeError(i);
          return;
        }
        emit(OPERATION_APPEND, false, i);
        break;
      default:
        break;
    }
  }
}

}  // namespace Havlo
