/*
 * Registers the settings class and exposes its switch as an editable property kept in the engine
 * configuration.
 */
#include "ComponentTimelineSettings.h"

IMPLEMENT_CLASS(UComponentTimelineSettings, ComponentTimelineRuntime)

void UComponentTimelineSettings::RegisterReflection(TClassBuilder<UComponentTimelineSettings>& B)
{
	B.Config("Engine", true);
	B.Property("bEnableObjectTimeline", &ThisClass::bEnableObjectTimeline, CPF_Edit | CPF_Config);
}
