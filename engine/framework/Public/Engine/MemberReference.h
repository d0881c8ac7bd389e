// FMemberReference: a reflected member named by its parent class and name, resolved to the property on demand.
#pragma once

#include "UObject/ClassBuilder.h"

struct FMemberReference
{
	UClass* MemberParent = nullptr;
	FName MemberName;

	void SetExternalMember(FName InName, UClass* InParent)
	{
		MemberName = InName;
		MemberParent = InParent;
	}
	// The parent class's property of that name (inherited ones included), or null.
	FProperty* ResolveMemberProperty() const;
};
DECLARE_STRUCT_EXTERN(FMemberReference)
