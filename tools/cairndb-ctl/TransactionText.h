// The text form of transactions and objects that cairndb-ctl reads and prints.
//
//   # a comment (outside braces)
//   VDB 2                                   following statements write vdb 2 (default 1)
//   SET VIF_STATE { id: "vif-1" vif_kind: 3 }          store an object (PUT is the same)
//   CLEAR VIF_STATE { id: "vif-1" }                    delete the object with this key (DELETE)
//   FLUSH VIF_STATE                                    delete every object of the type
//   PATCH LOG_SWITCH_STATE { id { lo: 1 } vtep_entries { vtep_label { label: 7 } } }
//         OPS { vtep_entries { op { op: APPEND } } }  field and element operations
//   BARRIER 42                                         store the BARRIER object with number 42
//   COMMIT                                             end of one transaction
//
// Objects are in protobuf text format, in which MACs, UUIDs and IP addresses and prefixes may also
// be written as operators write them (ValueText.h); types are named as `cairndb-ctl types` lists
// them, or by number. The end of the text ends the last transaction.
//
// Contract: plain functions without state.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"

namespace xal::cairndb::ctl {

struct TextTransaction {
  std::vector<ostrad::xal::cairndb::ModifyRequestMsg> requests;
  std::set<uint32_t> vdbs;  // every vdb it writes
  int line = 0;             // the line of its first statement that writes
};

// False with a message naming the line when the text is not well formed. Statements before the
// first VDB write vdb.
bool ParseTransactions(const std::string& text, uint32_t vdb, std::vector<TextTransaction>* out, std::string* error);

// Object or operations text given on its own (on a command line) as a block: "{ TEXT }", or TEXT
// itself when it is one braced block already.
std::string AsBlock(const std::string& text);

// One object as a SET statement: "SET VIF_STATE { id: "a" }".
std::string FormatObject(uint32_t objectType, const std::string& body);
// One monitor update: "<op> <TYPE> { object } OPS { ops }" and, when asked, " OLD { old }".
std::string FormatUpdate(const ostrad::xal::cairndb::MonitorUpdateMsg& update, bool withOld);
// The same appended to out.
void AppendUpdate(const ostrad::xal::cairndb::MonitorUpdateMsg& update, bool withOld, std::string* out);
// A message in one line of text format, values in their readable form (ValueText.h).
std::string OneLine(const google::protobuf::Message& msg);
// The same appended to out.
void AppendOneLine(const google::protobuf::Message& msg, std::string* out);

}  // namespace xal::cairndb::ctl
