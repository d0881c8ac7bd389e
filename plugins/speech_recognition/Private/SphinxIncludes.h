// The speech libraries' headers. Their prim_type.h names int64/uint64 as long long while the engine's CoreTypes.h
// uses std::int64_t, so the library's names are moved aside while its headers are read. Private sources only: the
// headers also define TRUE, FALSE, E_ERROR and friends.
#pragma once

#include "Core/CoreTypes.h"

#define int64 SphinxInt64
#define uint64 SphinxUInt64
#include <pocketsphinx.h>
#include <sphinxbase/ad.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#undef int64
#undef uint64
