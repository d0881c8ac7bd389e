// One peer's view of one connection as text, for comparing peers (in one process or across processes): the
// replicated state of what the connection carries, then the reliable calls each way, per target in the order they
// were sent or run. No frame numbers, channel ids or timing: two runs of a script whose content does not depend on
// timing give the same text, and a converged client's text equals the server's for its connection. Unreliable calls
// are left out (they may be lost).
#pragma once

#include "Net/NetPeerDriver.h"

// Connection: the server's connection to that client; for a client, its server connection (or null).
FString DumpNetPeerView(const UNetPeerDriver& Driver, const UNetPeerConnection* Connection);
