// UStruct: a reflected type with an ordered list of properties and an optional super struct. Classes, script
// structs and functions are structs.
#pragma once

#include "Core/Array.h"
#include "UObject/Field.h"
#include "UObject/Property.h"

class UStruct : public UField
{
	DECLARE_CLASS(UStruct, UField)

	~UStruct() override;

	UStruct* GetSuperStruct() const { return SuperStruct; }
	void SetSuperStruct(UStruct* Super);
	bool IsChildOf(const UStruct* Other) const;

	// Bytes an instance takes (native part plus appended members), and its alignment.
	int32 GetPropertiesSize() const { return PropertiesSize; }
	int32 GetStructureSize() const { return (PropertiesSize + MinAlignment - 1) / MinAlignment * MinAlignment; }
	int32 GetMinAlignment() const { return MinAlignment; }
	void SetPropertiesSize(int32 Size, int32 Alignment)
	{
		PropertiesSize = Size;
		MinAlignment = Alignment;
	}

	// This struct's own members, in declaration order.
	const TArray<FProperty*>& GetOwnProperties() const { return OwnProperties; }
	// Every member, super struct's first, each in declaration order (valid after StaticLink).
	const TArray<FProperty*>& GetAllProperties() const { return AllProperties; }
	// Members whose values hold strong object references (valid after StaticLink).
	const TArray<FProperty*>& GetReferenceProperties() const { return ReferenceProperties; }
	// A member of this struct or of a super struct; null when there is none.
	FProperty* FindPropertyByName(FName Name) const;

	// Takes ownership of a member whose offset is already set (native members).
	FProperty* AddProperty(FProperty* Property);
	// Reserves storage after the current end and returns its offset (appended script members).
	int32 AllocateStorage(int32 Size, int32 Alignment);

	// The members at Data as a tagged stream (see Serialization/TaggedProperties.h).
	void SerializeTaggedProperties(FArchive& Ar, void* Data, const UStruct* DefaultsStruct, const void* Defaults) const;

	// Rebuilds the member caches; call after adding members. Children must be re-linked after their parent.
	virtual void StaticLink();

	void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
	UStruct* SuperStruct = nullptr;
	int32 PropertiesSize = 0;
	int32 MinAlignment = 1;
	TArray<FProperty*> OwnProperties;
	TArray<FProperty*> AllProperties;
	TArray<FProperty*> ReferenceProperties;
};

namespace EFieldIteratorFlags
{
enum SuperClassFlags
{
	ExcludeSuper,
	IncludeSuper,
};
enum DeprecatedPropertyFlags
{
	ExcludeDeprecated,
	IncludeDeprecated,
};
} // namespace EFieldIteratorFlags

// Walks the members of a struct in declaration order, super struct's first when included, keeping those of
// kind T. Deprecated members are left out unless asked for.
template <typename T = FProperty>
class TFieldIterator
{
public:
	explicit TFieldIterator(
	    const UStruct* Struct, EFieldIteratorFlags::SuperClassFlags Super = EFieldIteratorFlags::IncludeSuper,
	    EFieldIteratorFlags::DeprecatedPropertyFlags Deprecated = EFieldIteratorFlags::ExcludeDeprecated)
	    : List(Struct ? (Super == EFieldIteratorFlags::IncludeSuper ? &Struct->GetAllProperties()
	                                                                : &Struct->GetOwnProperties())
	                  : nullptr),
	      bIncludeDeprecated(Deprecated == EFieldIteratorFlags::IncludeDeprecated)
	{
		Skip();
	}
	explicit operator bool() const { return List && Index < List->Num(); }
	TFieldIterator& operator++()
	{
		++Index;
		Skip();
		return *this;
	}
	T* operator*() const { return static_cast<T*>((*List)[Index]); }
	T* operator->() const { return **this; }
	// Range-for support.
	TFieldIterator begin() const { return *this; }
	TFieldIterator end() const
	{
		TFieldIterator E = *this;
		E.Index = List ? List->Num() : 0;
		return E;
	}
	friend bool operator!=(const TFieldIterator& A, const TFieldIterator& B) { return A.Index != B.Index; }

private:
	void Skip()
	{
		if constexpr (std::is_same_v<T, FProperty>)
		{
			while (List && Index < List->Num() && !bIncludeDeprecated &&
			       (*List)[Index]->HasAnyPropertyFlags(CPF_Deprecated))
				++Index;
		}
		else
			while (List && Index < List->Num() &&
			       (!dynamic_cast<T*>((*List)[Index]) ||
			        (!bIncludeDeprecated && (*List)[Index]->HasAnyPropertyFlags(CPF_Deprecated))))
				++Index;
	}
	const TArray<FProperty*>* List = nullptr;
	int32 Index = 0;
	bool bIncludeDeprecated = false;
};

template <typename T = FProperty>
TFieldIterator<T>
TFieldRange(const UStruct* Struct, EFieldIteratorFlags::SuperClassFlags Super = EFieldIteratorFlags::IncludeSuper,
            EFieldIteratorFlags::DeprecatedPropertyFlags Deprecated = EFieldIteratorFlags::ExcludeDeprecated)
{
	return TFieldIterator<T>(Struct, Super, Deprecated);
}
