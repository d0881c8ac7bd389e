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
	static std::once_flag Once;
	static std::unique_ptr<icu::Collator> Collator;
	std::call_once(Once, [] {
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
	if (Data == Other.Data)
		return true;
	const icu::Collator* Collator = SecondaryCollator();
	if (!Collator)
		return ToString().Equals(Other.ToString(), ESearchCase::IgnoreCase);
	UErrorCode Status = U_ZERO_ERROR;
	const UCollationResult R = Collator->compareUTF8(icu::StringPiece(ToString().View().data(), ToString().Len()),
		icu::StringPiece(Other.ToString().View().data(), Other.ToString().Len()), Status);
	return U_SUCCESS(Status) && R == UCOL_EQUAL;
}

FArchive& operator<<(FArchive& Ar, FText& Value)
{
	enum : uint8
	{
		Flag_CultureInvariant = 1 << 0,
		Flag_Localizable = 1 << 1,
	};
	if (Ar.IsLoading())
	{
		uint8 Flags = 0;
		FString Namespace, Key, Source;
		Ar << Flags << Namespace << Key << Source;
		if (Ar.IsError() || (Flags & ~(Flag_CultureInvariant | Flag_Localizable)) != 0)
		{
			Ar.SetError();
			Value = FText();
		}
		else if (Flags & Flag_Localizable)
			Value = FText::AsLocalizable(Namespace, Key, Source);
		else if (Flags & Flag_CultureInvariant)
			Value = FText::AsCultureInvariant(Source);
		else
			Value = FText::FromString(Source);
		return Ar;
	}
	uint8 Flags = uint8((Value.IsCultureInvariant() ? Flag_CultureInvariant : 0) |
		(Value.IsLocalizable() ? Flag_Localizable : 0));
	FString Namespace = Value.GetNamespace(), Key = Value.GetKey(), Source = Value.ToString();
	return Ar << Flags << Namespace << Key << Source;
}
