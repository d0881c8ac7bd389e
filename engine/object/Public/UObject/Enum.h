// UEnum: a reflected enumeration: value names as text ("CMO_Additive") and their values.
#pragma once

#include "Core/Map.h"
#include "UObject/Field.h"

class UEnum : public UField
{
	DECLARE_CLASS(UEnum, UField)

	enum class ECppForm
	{
		Regular,
		EnumClass,
	};

	void SetEnums(const TArray<TPair<FName, int64>>& InNames, ECppForm InForm);
	int32 NumEnums() const { return Names.Num(); }
	ECppForm GetCppForm() const { return CppForm; }
	FName GetNameByIndex(int32 Index) const;
	int64 GetValueByIndex(int32 Index) const;
	int32 GetIndexByValue(int64 Value) const;
	int32 GetIndexByName(FName Name) const;
	// The name of Value, or none when it has no name.
	FName GetNameByValue(int64 Value) const;
	FString GetNameStringByValue(int64 Value) const;
	// The value called Name ("A" or "EType::A"), or INDEX_NONE.
	int64 GetValueByName(FName Name) const;
	int64 GetValueByNameString(const FString& Name) const { return GetValueByName(FName(Name)); }
	bool IsValidEnumValue(int64 Value) const { return GetIndexByValue(Value) != INDEX_NONE; }

private:
	TArray<TPair<FName, int64>> Names;
	ECppForm CppForm = ECppForm::Regular;
};

// StaticEnum<EMyEnum>() for an enum declared with DECLARE_ENUM.
template <typename T>
UEnum* StaticEnum()
{
	return StaticEnumOf(static_cast<const T*>(nullptr));
}
