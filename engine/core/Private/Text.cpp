/*
 * Builds text values around shared, constant data, compares them without regard to case, and reads
 * or writes them through an archive. The factories differ only in which fields they fill: plain
 * text, text marked culture-invariant, or a source string with namespace and key. Serialization
 * keeps these kinds apart with a flags word and a history byte, and loading goes back through the
 * same factories.
 */
#include "Core/Text.h"
#include "Core/Archive.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace
{
// One collator for the whole process; ICU collators are safe to use from several threads once built.
const icu::Collator* SecondaryCollator()
{
	// Creation is tried once per process; if it fails, the pointer stays null for good and callers
	// have to fall back.
	static std::once_flag Once;
	static std::unique_ptr<icu::Collator> Collator;
	std::call_once(Once,
	               []
	               {
		               UErrorCode Status = U_ZERO_ERROR;
		               Collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), Status));
		               if (U_FAILURE(Status))
			               Collator.reset();
		               else
			               Collator->setStrength(icu::Collator::SECONDARY);
	               });
	return Collator.get();
}
} // namespace

// Default texts share one data block instead of allocating. GetEmpty must not use this
// constructor, or it would call itself.
FText::FText() : Data(GetEmpty().Data) {}

const FText& FText::GetEmpty()
{
	static const FText Empty(std::make_shared<const FData>());
	return Empty;
}

FText FText::FromString(const FString& S)
{
	return FText(std::make_shared<const FData>(FData{S, {}, {}, false}));
}

FText FText::FromName(FName N)
{
	return FromString(N.ToString());
}

FText FText::AsCultureInvariant(const FString& S)
{
	return FText(std::make_shared<const FData>(FData{S, {}, {}, true}));
}

FText FText::AsLocalizable(const FString& Namespace, const FString& Key, const FString& Source)
{
	return FText(std::make_shared<const FData>(FData{Source, Namespace, Key, false}));
}

bool FText::EqualToCaseIgnored(const FText& Other) const
{
	// Copies that share their data are equal without any collation.
	if (Data == Other.Data)
		return true;
	const icu::Collator* Collator = SecondaryCollator();
	// Without a collator the comparison drops to the string class's own case-insensitive one.
	if (!Collator)
		return ToString().Equals(Other.ToString(), ESearchCase::IgnoreCase);
	UErrorCode Status = U_ZERO_ERROR;
	const UCollationResult R =
	    Collator->compareUTF8(icu::StringPiece(ToString().View().data(), ToString().Len()),
	                          icu::StringPiece(Other.ToString().View().data(), Other.ToString().Len()), Status);
	// A failed comparison counts as not equal.
	return U_SUCCESS(Status) && R == UCOL_EQUAL;
}

FArchive& operator<<(FArchive& Ar, FText& Value)
{
	constexpr int32 Flag_CultureInvariant = 1 << 1;
	// Histories: none (an invariant or plain string) and base (namespace, key, source).
	constexpr int8 History_None = -1;
	constexpr int8 History_Base = 0;
	if (Ar.IsLoading())
	{
		int32 Flags = 0;
		int8 History = 0;
		// The read order must mirror the save branch below: flags, history, then the fields that
		// history calls for.
		Ar << Flags << History;
		FString Namespace, Key, Source;
		if (History == History_None)
		{
			int32 bHasString = 0;
			Ar << bHasString;
			// Only 0 and 1 are valid; another value puts the archive into error instead of
			// guessing how much to read.
			if (bHasString == 1)
				Ar << Source;
			else if (bHasString != 0)
				Ar.SetError();
		}
		else if (History == History_Base)
			Ar << Namespace << Key << Source;
		else
			Ar.SetError();
		// On error the value becomes empty, so partly read strings never reach the caller.
		if (Ar.IsError())
			Value = FText();
		else if (History == History_Base)
			Value = FText::AsLocalizable(Namespace, Key, Source);
		else if (Flags & Flag_CultureInvariant)
			Value = FText::AsCultureInvariant(Source);
		else
			Value = FText::FromString(Source);
		return Ar;
	}
	int32 Flags = Value.IsCultureInvariant() ? Flag_CultureInvariant : 0;
	FString Source = Value.ToString();
	// A localizable text is written with its key even when its source is empty; the invariant flag
	// is saved but ignored when this history is loaded.
	if (Value.IsLocalizable())
	{
		int8 History = History_Base;
		FString Namespace = Value.GetNamespace(), Key = Value.GetKey();
		return Ar << Flags << History << Namespace << Key << Source;
	}
	int8 History = History_None;
	// An empty string is stored as the 0 marker alone.
	int32 bHasString = Source.IsEmpty() ? 0 : 1;
	Ar << Flags << History << bHasString;
	if (bHasString)
		Ar << Source;
	return Ar;
}
