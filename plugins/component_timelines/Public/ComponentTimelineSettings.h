// UComponentTimelineSettings: the plug-in's settings in the project's engine configuration. Nothing reads the
// switch; the library works the same either way.
#pragma once

#include "Engine/DeveloperSettings.h"

class UComponentTimelineSettings : public UDeveloperSettings
{
	DECLARE_CLASS(UComponentTimelineSettings, UDeveloperSettings)
	static void RegisterReflection(TClassBuilder<UComponentTimelineSettings>& B);

	bool bEnableObjectTimeline = false;

	FName GetCategoryName() const override { return "Plugins"; }
};
