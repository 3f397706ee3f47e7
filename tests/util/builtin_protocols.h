// The built-in protocols as the programs load them from their own files,
// by name: what the tests hold frames, layouts and line reports against.
#pragma once

#include "protocol/protocol_description.h"

namespace scooter {

inline const ProtocolDescription& HaltenRs() { return BuiltInProtocol(kHaltenRsKind); }
inline const ProtocolDescription& QsS4() { return BuiltInProtocol(kQsS4Kind); }
inline const ProtocolDescription& TestMode() { return BuiltInProtocol(kTestModeKind); }

}  // namespace scooter
