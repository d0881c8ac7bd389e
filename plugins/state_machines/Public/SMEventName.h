// SM_EVENT_NAME: the name of a reflected event, made once per call site, so that calling an event on every update
// does no name-table lookup.
#pragma once

#include "Core/Name.h"

#define SM_EVENT_NAME(Literal)                                                                                         \
	([]() -> const FName& {                                                                                            \
		static const FName EventName(Literal);                                                                         \
		return EventName;                                                                                              \
	}())
