// UMOTextNode: a narration node; activating it runs its activation actions and stamps its activation time.
#pragma once

#include "Core/Text.h"
#include "Core/Timespan.h"
#include "MOBaseNode.h"
#include "UObject/CoreStructs.h"

class UScriptedAction;
class UTexture2D;

class UMOTextNode : public UMOBaseNode
{
	DECLARE_CLASS(UMOTextNode, UMOBaseNode)
	static void RegisterReflection(TClassBuilder<UMOTextNode>& B);

	FName Title;
	// Presentation data for the game's interface; nothing here reads them.
	FText Text;
	FText BotText;
	bool ShowNext = true;
	UTexture2D* Icon = nullptr;
	ENodeCharacter NodeCharacter = ENodeCharacter::Neutral;
	// The world's real time at the last activation under a manager with a world.
	FTimespan ActivationTime;
	TArray<UScriptedAction*> Activation_Actions;
	bool DebugForceToActivate = false;
	bool bShowNarration = true;
	bool bActivateWhenAllParentsDone = true;

	void Activate(UMOMissionsManager* Manager) override;
	// Whether the node may be activated by one of its parents now.
	bool CanActivate() const;

protected:
	// The base step, the activation actions and the time stamp.
	void ActivateAsText(UMOMissionsManager* Manager);
};
