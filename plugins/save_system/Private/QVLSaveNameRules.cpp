#include "QVLSaveNameRules.h"

#include "Core/Paths.h"

namespace QVLSaveNameRules
{
bool IsValidNamePart(const FString& Part)
{
	// File systems allow 255 bytes per path component; the longest a name part becomes is a console backup,
	// part + "_Player_bak0.sav".
	constexpr int32 MaxNamePartBytes = 255 - 16;
	if (Part == "." || Part == ".." || Part.Len() > MaxNamePartBytes)
		return false;
	for (const char C : Part)
		if (C == '/' || C == '\\' || C == ':' || uint8(C) < 0x20 || C == 0x7F)
			return false;
	return true;
}

bool IsValidSlotName(const FString& Slot, EFileSaveMethod Method)
{
	if (Slot.IsEmpty() || !IsValidNamePart(Slot))
		return false;
	return !(Method == FM_Desktop && (Slot == "Users" || Slot.EndsWith("_bak0")));
}

bool IsReservedFileName(const FString& FileName)
{
	// The slot's own files and their backups: a custom file of such a name would replace them.
	for (const char* Kind : {"Level", "Player", "Slot", "Thumb"})
		if (FileName.Equals(Kind, ESearchCase::IgnoreCase))
			return true;
	return FileName.EndsWith("_bak0");
}

FString Sanitize(const FString& Name)
{
	return FPaths::MakeValidFileName(Name.Replace(" ", "_").Replace(".", "_"));
}

FString UserPrefix(const FString& UserName, EFileSaveMethod Method)
{
	// User folders are a desktop feature; a user left in the config from a desktop build is ignored on consoles.
	if (UserName.IsEmpty() || Method == FM_Console)
		return FString();
	return "Users/" + UserName + "/";
}

FString SlotFileName(const FString& Slot, const FString& UserName, const FString& Kind, EFileSaveMethod Method)
{
	// Both names empty degenerates to separator + kind, which no slot folder can be confused with.
	if ((!Slot.IsEmpty() && !IsValidSlotName(Slot, Method)) || Kind.IsEmpty() || !IsValidNamePart(Kind) ||
	    !IsValidNamePart(UserName))
		return FString();
	return UserPrefix(UserName, Method) + Slot + (Method == FM_Desktop ? "/" : "_") + Kind;
}

FString CustomFileName(bool bUseSaveSlot, const FString& Slot, const FString& UserName, const FString& SaveGameName,
                       EFileSaveMethod Method)
{
	if (SaveGameName.IsEmpty() || !IsValidNamePart(SaveGameName) || !IsValidNamePart(UserName))
		return FString();
	if (!bUseSaveSlot)
		return UserPrefix(UserName, Method) + SaveGameName;
	if (IsReservedFileName(SaveGameName))
		return FString();
	return SlotFileName(Slot, UserName, SaveGameName, Method);
}

FString CustomPlayerFileName(const FString& FileName, const FString& CurrentSlot, const FString& UserName,
                             EFileSaveMethod Method)
{
	if (FileName.IsEmpty() || !IsValidNamePart(FileName) || IsReservedFileName(FileName) || !IsValidNamePart(UserName))
		return FString();
	if (CurrentSlot.IsEmpty())
		return UserPrefix(UserName, Method) + FileName;
	return SlotFileName(CurrentSlot, UserName, FileName, Method);
}
} // namespace QVLSaveNameRules
