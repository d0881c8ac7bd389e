#include "SampleTimelines.h"

#include "CTTestSupport/CTTimelineClassBuilder.h"
#include "ComponentTimelineLibrary.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/GarbageCollection.h"

#include <cstdio>

namespace
{
constexpr float FrameSeconds = 1.0f / 60.0f;
// 0.25 s of game time at 60 Hz.
constexpr int32 FramesPerPrint = 15;

int32 GFlashes = 0;
int32 GFinishes = 0;

template <typename T>
T Member(const UObject* Object, FName Name)
{
	T Value{};
	if (const FProperty* Property = Object->GetClass()->FindPropertyByName(Name))
		Property->GetValue_InContainer(Object, Value);
	return Value;
}

float PositionOf(const UObject* Fader)
{
	const UTimelineComponent* Timeline = Member<UTimelineComponent*>(Fader, "Fade");
	return Timeline ? Timeline->GetPlaybackPosition() : 0.f;
}

// The lamp's fader: the timeline "Fade" auto-plays for 2 s; brightness eases up to full at 1 s (cubic keys) and
// down to a glow; the tint goes from a warm orange to white; "Flash" fires at 1 s.
UClass* BuildLampFaderClass()
{
	FCTTimelineClassBuilder B("/Game/Sample/BP_LampFader.BP_LampFader_C", UActorComponent::StaticClass());
	UTimelineTemplate* Fade = B.AddTimeline("Fade", 2);
	Fade->bAutoPlay = true;
	B.AddFloatTrack(Fade, "Brightness", "Brightness", {{0, 0, RCIM_Cubic}, {1, 1, RCIM_Cubic}, {2, 0.25f, RCIM_Cubic}});
	B.AddColorTrack(Fade, "Tint", "Tint", {{0, 1}}, {{0, 0.5f}, {2, 1}}, {{0, 0.2f}, {2, 1}}, {{0, 1}});
	B.AddEventTrack(Fade, "Flash", "OnFlash", {1},
	                [](UObject* Fader)
	                {
		                ++GFlashes;
		                std::printf("    event: Flash (passed at t=%.3f)\n", PositionOf(Fader));
	                });
	B.SetFinishedFunction(Fade, "OnFadeFinished",
	                      [](UObject* Fader)
	                      {
		                      ++GFinishes;
		                      std::printf("    finished at t=%.2f\n", PositionOf(Fader));
	                      });
	return B.Build();
}

void PrintState(const UObject* Fader, const UTimelineComponent* Timeline)
{
	const FLinearColor Tint = Member<FLinearColor>(Fader, "Tint");
	std::printf("    t=%.2f  brightness %.3f  tint (%.2f, %.2f, %.2f)\n", Timeline->GetPlaybackPosition(),
	            Member<float>(Fader, "Brightness"), Tint.R, Tint.G, Tint.B);
}

// Runs frames until the timeline stops, printing every 0.25 s (at most Limit frames).
void PlayOut(UEngine* Engine, const UObject* Fader, const UTimelineComponent* Timeline, int32 Limit)
{
	for (int32 Frame = 1; Frame <= Limit && Timeline->IsPlaying(); ++Frame)
	{
		Engine->Tick(FrameSeconds);
		if (Frame % FramesPerPrint == 0)
			PrintState(Fader, Timeline);
	}
}
} // namespace

bool RunSampleTimelines()
{
	GFlashes = GFinishes = 0;
	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "LampMap");
	World->InitializeActorsForPlay();
	World->BeginPlay();
	FActorSpawnParameters Params;
	Params.Name = "Lamp";
	AActor* Lamp = World->SpawnActor(AActor::StaticClass(), nullptr, Params);
	UActorComponent* Fader = NewObject<UActorComponent>(Lamp, BuildLampFaderClass(), "Fader");
	Fader->RegisterComponent();
	// What the fader's begin-play script does.
	UComponentTimelineLibrary::InitializeComponentTimelines(Fader);
	UTimelineComponent* Timeline = Member<UTimelineComponent*>(Fader, "Fade");
	bool bOk = Timeline && Timeline->IsPlaying();
	if (Timeline)
	{
		std::printf("  %s made the timeline component %s (%.0f s, auto-play); forward at 60 Hz:\n", *Fader->GetName(),
		            *Timeline->GetName(), Timeline->GetTimelineLength());
		PlayOut(Engine, Fader, Timeline, 200);
		Timeline->SetPlayRate(2);
		Timeline->ReverseFromEnd();
		std::printf("  reversed from the end at double rate:\n");
		PrintState(Fader, Timeline);
		PlayOut(Engine, Fader, Timeline, 200);
		bOk = bOk && GFlashes == 2 && GFinishes == 2 && Timeline->GetPlaybackPosition() == 0;
	}
	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
	UEngine::ShutdownEngine();
	// Frees the engine's name for the next part of the session.
	CollectGarbage();
	return bOk;
}
