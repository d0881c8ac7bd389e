// USMNodeInstance: the designer-made object of a node, carrying its Blueprint logic and settings; created by its
// node with the state-machine instance as outer.
#pragma once

#include "SMEventName.h"
#include "SMDelegates.h"
#include "SMInstanceInterface.h"
#include "UObject/ObjectGlobals.h"

struct FSMNode_Base;
class USMInstance;

class USMNodeInstance : public UObject, public ISMInstanceInterface
{
	DECLARE_CLASS(USMNodeInstance, UObject)
	static void RegisterReflection(TClassBuilder<USMNodeInstance>& B);

	bool bHasGameConstructionScripts = true;
	bool bEvalDefaultProperties = true;
	bool bAutoEvalExposedProperties = true;
	bool bResetVariablesOnInitialize = false;
	bool bIsThreadSafe = true;
	uint8 AutoReceiveInput = 0;
	int32 InputPriority = 3;
	bool bBlockInput = false;
	FGuid TemplateGuid;

	uint64 InitializationFrame = 0;
	bool bIsInitialized = false;
	FSMNode_Base* OwningNode = nullptr;

	virtual void NativeInitialize();
	virtual void NativeShutdown();
	virtual FSMNode_Base* GetOwningNode() const { return OwningNode; }
	void SetOwningNode(FSMNode_Base* Node) { OwningNode = Node; }
	UObject* GetContext() const override;
	USMInstance* GetStateMachineInstance(bool bTopMostInstance = false) const;
	bool IsInitialized() const { return bIsInitialized; }
	// Copies the template's values back into this object (not its delegates, instanced objects, graph
	// properties or TemplateGuid).
	void ResetVariables();

	// Blueprint events.
	void OnRootStateMachineStart() { CallFunctionByName(this, SM_EVENT_NAME("OnRootStateMachineStart")); }
	void OnRootStateMachineStop() { CallFunctionByName(this, SM_EVENT_NAME("OnRootStateMachineStop")); }
	void ConstructionScript() { CallFunctionByName(this, SM_EVENT_NAME("ConstructionScript")); }
	virtual void OnRootStateMachineStart_Implementation() {}
	virtual void OnRootStateMachineStop_Implementation() {}
	virtual void ConstructionScript_Implementation() {}

	// Copies every reflected property of Target's class from Template, except the kinds a reset keeps; nothing
	// unless Template is an instance of Target's class.
	static void CopyResettableProperties(UObject* Target, UObject* Template);
};
