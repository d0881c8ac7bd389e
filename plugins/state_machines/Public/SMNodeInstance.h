// USMNodeInstance: the designer-made object of a node, carrying its Blueprint logic and settings; created by its
// node with the state-machine instance as outer.
#pragma once

#include "Core/Text.h"
#include "Math/Color.h"
#include "Math/Vector2D.h"
#include "SMDelegates.h"
#include "SMEventName.h"
#include "SMInstanceInterface.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ScriptInterface.h"

struct FSMNode_Base;
class AController;
class APawn;
class APlayerController;
class ISMStateMachineNetworkedInterface;
class UInputComponent;
class USMCompilerLog;
class USMEditorGraphNodeInterface;
class USMInstance;
class USMStateMachineInstance;
class UTexture2D;

enum class ESMNodeInput : uint8
{
	Disabled = 0,
	UseOwningStateMachine = 1,
	UseContextController = 2,
	Player0 = 3,
	Player1,
	Player2,
	Player3,
	Player4,
	Player5,
	Player6,
	Player7,
};
DECLARE_ENUM(ESMNodeInput, SMSystem, {"Disabled", ESMNodeInput::Disabled},
             {"UseOwningStateMachine", ESMNodeInput::UseOwningStateMachine},
             {"UseContextController", ESMNodeInput::UseContextController}, {"Player0", ESMNodeInput::Player0},
             {"Player1", ESMNodeInput::Player1}, {"Player2", ESMNodeInput::Player2}, {"Player3", ESMNodeInput::Player3},
             {"Player4", ESMNodeInput::Player4}, {"Player5", ESMNodeInput::Player5}, {"Player6", ESMNodeInput::Player6},
             {"Player7", ESMNodeInput::Player7})

enum class ESMExecutionEnvironment : uint8
{
	EditorExecution,
	GameExecution,
};
DECLARE_ENUM(ESMExecutionEnvironment, SMSystem, {"EditorExecution", ESMExecutionEnvironment::EditorExecution},
             {"GameExecution", ESMExecutionEnvironment::GameExecution})

enum class ESMValidEditorNode : uint8
{
	IsValidEditorNode,
	IsNotValidEditorNode,
};
DECLARE_ENUM(ESMValidEditorNode, SMSystem, {"IsValidEditorNode", ESMValidEditorNode::IsValidEditorNode},
             {"IsNotValidEditorNode", ESMValidEditorNode::IsNotValidEditorNode})

class USMNodeInstance : public UObject, public ISMInstanceInterface
{
	DECLARE_CLASS(USMNodeInstance, UObject)
	static void RegisterReflection(TClassBuilder<USMNodeInstance>& B);

	bool bHasGameConstructionScripts = true;
	bool bEvalDefaultProperties = true;
	bool bAutoEvalExposedProperties = true;
	UTexture2D* NodeIcon = nullptr;
	FVector2D NodeIconSize;
	FLinearColor NodeIconTintColor{1.f, 1.f, 1.f, 1.f};
	bool bResetVariablesOnInitialize = false;
	bool bIsThreadSafe = true;
	UInputComponent* InputComponent = nullptr;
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
	UWorld* GetWorld() const override;
	void Serialize(FArchive& Ar) override;
	void Serialize(FStructuredArchiveRecord Record) override;

	// Node queries; defaults without an owning node.
	USMInstance* GetStateMachineInstance(bool bTopMostInstance = false) const;
	TScriptInterface<ISMStateMachineNetworkedInterface> GetNetworkInterface() const;
	USMStateMachineInstance* GetOwningStateMachineNodeInstance() const;
	const FGuid& GetGuid() const;
	const FString& GetNodeName() const;
	const FVector2D& GetNodePosition() const;
	virtual float GetTimeInState() const;
	virtual bool IsInEndState() const;
	virtual bool HasUpdated() const;
	bool IsActive() const;
	bool IsInitialized() const { return bIsInitialized; }
	bool IsInitializedAndReadyForInputEvents() const;
	UInputComponent* GetInputComponent() const { return InputComponent; }
	void EvaluateGraphProperties(bool bTargetOnly);
	// Copies the template's values back into this object (not its delegates, instanced objects, graph
	// properties or TemplateGuid).
	void ResetVariables();

	// Authoring only: fixed answers and no-ops at run time.
	void WithExecutionEnvironment(ESMExecutionEnvironment& ExecutionEnvironment) const
	{
		ExecutionEnvironment = ESMExecutionEnvironment::GameExecution;
	}
	bool IsEditorExecution() const { return false; }
	FText GetNodeDescriptionText() const { return FText(); }
	TScriptInterface<class ISMEditorGraphNodeInterface> GetOwningEditorGraphNode() const { return {}; }
	void K2_TryGetOwningEditorGraphNode(TScriptInterface<class ISMEditorGraphNodeInterface>& EditorNode,
	                                    ESMValidEditorNode& IsValidNode) const;
	void SetDisplayName(FName NewDisplayName) {}
	void SetNodeColor(const FLinearColor& NewColor) {}
	void SetNodeDescriptionText(const FText& NewDescription) {}
	void SetUseCustomColor(bool bValue) {}
	void SetUseCustomIcon(bool bValue) {}
	void SetVariableHidden(FName VariableName, bool bSetHidden) {}
	void SetVariableReadOnly(FName VariableName, bool bSetIsReadOnly) {}

	// Input of this node: bound by NativeInitialize, removed by NativeShutdown.
	void BindInput();
	void UnbindInput();
	// Bound by name to the game instance's controller-change delegate.
	void OnContextPawnControllerChanged(APawn* Pawn, AController* NewController);
	// The player controller an object belongs to: itself, its pawn's controller, or its nearest outer pawn's or
	// player controller's.
	static APlayerController* GetPlayerControllerFromContext(UObject* Context);

	// Blueprint events.
	void OnRootStateMachineStart() { CallFunctionByName(this, SM_EVENT_NAME("OnRootStateMachineStart")); }
	void OnRootStateMachineStop() { CallFunctionByName(this, SM_EVENT_NAME("OnRootStateMachineStop")); }
	void ConstructionScript() { CallFunctionByName(this, SM_EVENT_NAME("ConstructionScript")); }
	UTexture2D* K2_GetNodeIcon() { return CallFunctionByName<UTexture2D*>(this, "GetNodeIcon"); }
	virtual void OnRootStateMachineStart_Implementation() {}
	virtual void OnRootStateMachineStop_Implementation() {}
	virtual void ConstructionScript_Implementation() {}
	virtual void OnPreCompileValidate_Implementation(USMCompilerLog* CompilerLog) const {}
	virtual UTexture2D* GetNodeIcon_Implementation() const { return NodeIcon; }
	virtual FVector2D GetNodeIconSize_Implementation() const { return NodeIconSize; }
	virtual FLinearColor GetNodeIconTintColor_Implementation() const { return NodeIconTintColor; }

	// Copies every reflected property of Target's class from Template, except the kinds a reset keeps; nothing
	// unless Template is an instance of Target's class.
	static void CopyResettableProperties(UObject* Target, UObject* Template);

protected:
	// The node the mirrored getters read; GetOwningNode as a typed pointer.
	template <typename T>
	T* Node() const
	{
		return static_cast<T*>(GetOwningNode());
	}
};
