/*
 * Checks that the settings default object starts with its switch off, turns it on once the
 * project's engine ini says so and the config is reloaded, and lists under the Plugins category.
 */
#include "ComponentTimelineSettings.h"
#include "Core/ConfigCacheIni.h"
#include "Testing/TestEngine.h"

#include <gtest/gtest.h>

TEST(CTSettings, TheDefaultObjectReadsTheSwitchFromTheEngineConfigAndListsUnderPlugins)
{
	FTestEngine Engine;
	UComponentTimelineSettings* Settings = GetMutableDefault<UComponentTimelineSettings>();
	EXPECT_FALSE(Settings->bEnableObjectTimeline);
	ASSERT_TRUE(Engine.GetProjectFolder().WriteDefaultEngineIni(
	    "[/Script/ComponentTimelineRuntime.ComponentTimelineSettings]\nbEnableObjectTimeline=True\n"));
	// The default object may have read its config before this test's file was written.
	FConfigCacheIni::Get().UnloadAll();
	Settings->LoadConfig();
	EXPECT_TRUE(Settings->bEnableObjectTimeline);
	EXPECT_EQ(Settings->GetCategoryName(), FName("Plugins"));
	// The default object is shared by the whole process, so the switch goes back off for later
	// tests.
	Settings->bEnableObjectTimeline = false;
}
