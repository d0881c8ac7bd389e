/*
 * Registers the test classes and the members that saving can reach by name, and builds the default
 * components of the two actors that own a save component. A member left out of these registrations
 * does not take part in tagged saving, whatever the class declares.
 */
#include "QVLTestActors.h"

void RegisterStructMembers(TStructBuilder<FQVLTestNode>& B)
{
	B.Property("Value", &FQVLTestNode::Value);
	B.Property("Children", &FQVLTestNode::Children);
}

IMPLEMENT_CLASS(UQVLSaveComp, QuorvelTests)
IMPLEMENT_CLASS(AQVLSaveActor, QuorvelTests)
IMPLEMENT_CLASS(AQVLPlainActor, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestController, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestPlayerState, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestGameMode, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestGameState, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestLevelScript, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestPawn, QuorvelTests)

void UQVLSaveComp::RegisterReflection(TClassBuilder<UQVLSaveComp>& B)
{
	B.Interface<IQVLCompSaveInterface>();
	B.Property("Charge", &ThisClass::Charge, CPF_SaveGame);
}

void AQVLSaveActor::RegisterReflection(TClassBuilder<AQVLSaveActor>& B)
{
	B.Interface<IQVLActorSaveInterface>();
	B.Property("Health", &ThisClass::Health, CPF_SaveGame);
	B.Property("Node", &ThisClass::Node, CPF_SaveGame);
}

AQVLSaveActor::AQVLSaveActor()
{
	Root = CreateDefaultSubobject<USceneComponent>("Root");
	SetRootComponent(Root);
	Part = CreateDefaultSubobject<UQVLSaveComp>("Part");
	Part->SetupAttachment(Root);
}

AQVLPlainActor::AQVLPlainActor()
{
	// Only the component is made here: this actor sets no root component.
	Part = CreateDefaultSubobject<UQVLSaveComp>("Part");
}
