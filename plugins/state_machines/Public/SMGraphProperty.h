// Graph properties: variables whose value a small compiled graph computes. The run-time form binds the graph's
// handlers and runs them (and copies the result of the instance-level property it is linked to); the authoring
// form also carries what the authoring tools record about the variable.
#pragma once

#include "EdGraph/EdGraphPinType.h"
#include "Engine/MemberReference.h"
#include "SMExposedFunctions.h"

struct FSMNode_Base;

struct FSMGraphProperty_Base_Runtime
{
	FSMGraphProperty_Base_Runtime() = default;
	FSMGraphProperty_Base_Runtime(const FSMGraphProperty_Base_Runtime&) = default;
	FSMGraphProperty_Base_Runtime& operator=(const FSMGraphProperty_Base_Runtime&) = default;
	virtual ~FSMGraphProperty_Base_Runtime() = default;

	// Binds the graph's handlers of this node: by OwnerGuid when linked, else by Guid.
	virtual void Initialize(FSMNode_Base* InOwnerNode);
	// Runs the bound handlers, then copies the linked property's result.
	virtual void Execute(void* Params = nullptr);
	// The address of the result value; null for a property without one.
	virtual const void* GetResult() const { return nullptr; }
	// Copies the value at Value into the result; a null address is ignored.
	virtual void SetResult(const void* Value) {}
	virtual const FGuid& SetGuid(const FGuid& InGuid)
	{
		Guid = InGuid;
		return Guid;
	}
	virtual const FGuid& SetOwnerGuid(const FGuid& InGuid)
	{
		OwnerGuid = InGuid;
		return OwnerGuid;
	}
	virtual FName GetResultPropertyName() const { return NAME_None; }
	// What the result holds; a link is made only between properties of the same result type.
	virtual const void* GetResultType() const { return nullptr; }

	FSMExposedFunctionContainer* BoundFunctions = nullptr;
	FSMGraphProperty_Base_Runtime* LinkedProperty = nullptr;
	FGuid Guid;
	FGuid OwnerGuid;
	bool bIsDefaultValueOnly = false;
	FSMNode_Base* OwnerNode = nullptr;
};
DECLARE_STRUCT(FSMGraphProperty_Base_Runtime, SMSystem)

struct FSMGraphProperty_Runtime : FSMGraphProperty_Base_Runtime
{
};
DECLARE_STRUCT(FSMGraphProperty_Runtime, SMSystem)

struct FSMGraphProperty_Base : FSMGraphProperty_Base_Runtime
{
	// Guid = the path-guid hash of the given guid's text followed by TemplateGuid's.
	const FGuid& SetGuid(const FGuid& InGuid) override;
	virtual bool HasVariableName() const { return !VariableName.IsNone(); }
	virtual bool QueryUsesVariable() const { return HasVariableName(); }
	// Read-only to Blueprints through the referenced member, else as set.
	virtual bool IsReadOnly() const;
	virtual bool IsHidden() const { return bHidden; }
	virtual bool QueryTypeCapability() const { return false; }

	FName VariableName;
	FEdGraphPinType VariableType;
	FMemberReference MemberReference;
	bool bIsInArray = false;
	bool bReadOnly = false;
	bool bHidden = false;
	FGuid GuidUnmodified;
	FGuid TemplateGuid;
	int32 GuidIndex = -1;
};
DECLARE_STRUCT(FSMGraphProperty_Base, SMSystem)

struct FSMGraphProperty : FSMGraphProperty_Base
{
};
DECLARE_STRUCT(FSMGraphProperty, SMSystem)

struct FSMGraphPropertyTemplateOwner
{
	TArray<FSMGraphProperty_Base_Runtime> VariableGraphProperties;
};
DECLARE_STRUCT(FSMGraphPropertyTemplateOwner, SMSystem)
