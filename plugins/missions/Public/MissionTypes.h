// The enumerations of missions and their nodes: mission states, the reasons a mission may become the last active
// one, a node's character and why a scripted action runs.
#pragma once

#include "Core/Log.h"
#include "UObject/ClassBuilder.h"

enum class EMissionState : uint8
{
	None = 0,
	InProgress = 1,
	Successful = 2,
	Failure = 3,
};
DECLARE_ENUM(EMissionState, MissionObjectives, {"None", EMissionState::None}, {"InProgress", EMissionState::InProgress},
             {"Successful", EMissionState::Successful}, {"Failure", EMissionState::Failure})

// Bit numbers of UMission::ChangeLastActiveReasons.
enum class EChangeLastActiveReasons : uint8
{
	MissionStarted = 0,
	ObjectiveUpdated = 1,
	ObjectiveCompleted = 2,
};
DECLARE_ENUM(EChangeLastActiveReasons, MissionObjectives, {"MissionStarted", EChangeLastActiveReasons::MissionStarted},
             {"ObjectiveUpdated", EChangeLastActiveReasons::ObjectiveUpdated},
             {"ObjectiveCompleted", EChangeLastActiveReasons::ObjectiveCompleted})

enum class ENodeCharacter : uint8
{
	Neutral = 0,
	Positive = 1,
	Negative = 2,
};
DECLARE_ENUM(ENodeCharacter, MissionObjectives, {"Neutral", ENodeCharacter::Neutral},
             {"Positive", ENodeCharacter::Positive}, {"Negative", ENodeCharacter::Negative})

enum class EMOScriptedTriggerReason : uint8
{
	None = 0,
	NodeActivated = 1,
	ObjectiveCompleted = 2,
	_MAX = 3,
};
DECLARE_ENUM(EMOScriptedTriggerReason, MissionObjectives, {"None", EMOScriptedTriggerReason::None},
             {"NodeActivated", EMOScriptedTriggerReason::NodeActivated},
             {"ObjectiveCompleted", EMOScriptedTriggerReason::ObjectiveCompleted},
             {"_MAX", EMOScriptedTriggerReason::_MAX})

DECLARE_LOG_CATEGORY_EXTERN(LogMissionObjectives, Log, All);
