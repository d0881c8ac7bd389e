#include "GlobalVarEngineStructs.h"

void RegisterStructMembers(TStructBuilder<FVector>& B)
{
	B.Property("X", &FVector::X);
	B.Property("Y", &FVector::Y);
	B.Property("Z", &FVector::Z);
}

void RegisterStructMembers(TStructBuilder<FRotator>& B)
{
	B.Property("Pitch", &FRotator::Pitch);
	B.Property("Yaw", &FRotator::Yaw);
	B.Property("Roll", &FRotator::Roll);
}

// The tag's name is private; its config form is its own text.
void RegisterStructMembers(TStructBuilder<FGameplayTag>&) {}

void ExportStructText(const FGameplayTag& Value, FString& Out)
{
	Out += Value.ToExportText();
}

bool ImportStructText(FGameplayTag& Value, const char*& Buffer)
{
	// The form is one parenthesised group: (TagName="A.B").
	const char* End = Buffer;
	while (*End && *End != ')')
		++End;
	if (*End != ')')
		return false;
	if (!Value.ImportText(FString(Buffer, int32(End + 1 - Buffer))))
		return false;
	Buffer = End + 1;
	return true;
}

IMPLEMENT_STRUCT(FVector, CoreUObject)
IMPLEMENT_STRUCT(FRotator, CoreUObject)
IMPLEMENT_STRUCT(FGameplayTag, GameplayTags)
