// The save-name rules: how slot, user and custom file names are formed and which names are refused. Pure functions;
// what they depend on (the file save method, the current slot and user) is passed in, so they need no subsystem and
// no world. UQVLObject's name functions forward here with its settings and state. An empty result is a refused name.
#pragma once

#include "Core/String.h"
#include "QVLPluginSettings.h"

namespace QVLSaveNameRules
{
// One path component: not "." or "..", no "/", "\", ":" or control characters, short enough for every suffix.
bool IsValidNamePart(const FString& Part);
// A usable slot: a valid part, not empty, and in the desktop method neither the user tree nor a backup tree.
bool IsValidSlotName(const FString& Slot, EFileSaveMethod Method);
// The slot's own file kinds (any case) and backup names.
bool IsReservedFileName(const FString& FileName);
// Spaces and dots become "_", then characters no file system allows are removed.
FString Sanitize(const FString& Name);
// "Users/<user>/" in the desktop method when a user is set, else empty.
FString UserPrefix(const FString& UserName, EFileSaveMethod Method);
// User prefix + slot + separator ("/" desktop, "_" console) + kind.
FString SlotFileName(const FString& Slot, const FString& UserName, const FString& Kind, EFileSaveMethod Method);
// A custom file in Slot (already resolved to the current one when the caller's was empty), or outside slots.
FString CustomFileName(bool bUseSaveSlot, const FString& Slot, const FString& UserName, const FString& SaveGameName,
                       EFileSaveMethod Method);
// A custom player file: in the current slot when there is one, else outside slots.
FString CustomPlayerFileName(const FString& FileName, const FString& CurrentSlot, const FString& UserName,
                             EFileSaveMethod Method);
} // namespace QVLSaveNameRules
