#include "SMFakeNetwork.h"

IMPLEMENT_CLASS(UFakeNetwork, SMSystemTests)
