// The wire format, in one place. Both transports carry these datagrams unchanged. Bump NetProtocolVersion on every
// incompatible change; a peer that speaks another version is refused at the handshake.
//
// Every datagram:
//   u32 magic "DKNT" | u16 version | u8 packet kind | u32 checksum (FNV-1a over every byte after it)
// Integers are little-endian; "var" is seven bits a byte, low first; "zig" is zig-zag then var.
//
// Hello (client to server, resent until answered):   u64 nonce
// Welcome (server to client):                         u64 nonce | var connection id
// Refuse (either way):                                u64 nonce | string message
// Close (either way, graceful):                       var connection id
// Data (either way):
//   var connection id | var packet sequence | var highest sequence received (0: none) | u32 bits for the 32 below it
//   var bunch count, then each bunch:
//     u8 bunch kind | u8 flags (1 reliable, 2 fragment, 4 last fragment) | var channel id
//     [reliable: var reliable sequence of the channel] | var payload size | payload
//
// Values (one codec for properties and parameters): bool u8 | signed integers and enums zig | unsigned var |
// float and double their bits | name and string: var length, UTF-8 | guid 4 x u32 | date-time zig ticks |
// object reference: u8 tag (0 none, 1 var net id, 2 path in the world, 3 asset or class path) | struct: its
// reflected members in order | array: var count, then the elements (bytes as they are).
//
// Bunch payloads (channel ids are the server's, never reused by its net driver):
//   Open   (reliable, server to client): var actor net id | string class path | string name | string placed path
//                                        (empty when spawned) | State payload
//   State  (server to client):           var update sequence | u8 role flags (1 server's remote role is autonomous,
//                                        2 the connection owns the actor) | var object count, per object:
//                                        var net id | u8 (1 carries creation) [var outer net id | string class path |
//                                        string name] | var size of the rest of the record | var property count, per
//                                        property: var list index | value
//   Call   (either way):                 var target net id | string function name | parameters, in order
//   Gone   (reliable, server to client): var sub-object net id
//   Close  (reliable, server to client): u8 reason (0 destroyed, 1 no longer relevant)
#pragma once

#include "Core/CoreTypes.h"

inline constexpr uint32 NetProtocolMagic = 0x544E4B44; // "DKNT" on the wire
inline constexpr uint16 NetProtocolVersion = 1;
inline constexpr int32 NetHeaderBytes = 11;
// The largest datagram a peer sends; a bigger message is split.
inline constexpr int32 NetMaxDatagramBytes = 1200;

enum class ENetPacketKind : uint8
{
	Hello = 1,
	Welcome = 2,
	Refuse = 3,
	Close = 4,
	Data = 5,
};

enum class ENetBunchKind : uint8
{
	Open = 1,
	State = 2,
	Call = 3,
	Gone = 4,
	Close = 5,
};

enum ENetBunchFlags : uint8
{
	NBF_Reliable = 1,
	NBF_Fragment = 2,
	NBF_LastFragment = 4,
};

namespace UE::Net
{
uint32 Checksum(const uint8* Data, int32 Num);
}
