// The camera part of the sample session: a character with a default camera asset of all eleven modifiers walks,
// turns, stops steering, jumps, passes behind a wall, sprints, is watched by a cinematic view target and has its
// asset removed; the view is printed as it goes and plotted into a PNG.
#pragma once

#include "Core/String.h"
#include "Math/Color.h"

struct FSampleCameraResult
{
	bool bOk = false;
	int32 Frames = 0;
	int32 WallHits = 0;
	FString PlotPath;
};

// The plot's size and the colour of each series (X, Y, Z, FOV), one panel each from top to bottom.
struct FSampleCameraPlot
{
	static constexpr int32 Width = 1200;
	static constexpr int32 Height = 800;
	static constexpr int32 Panels = 4;
	static const FColor SeriesColours[Panels];
};

// Plays the scripted run and writes the plot to PlotPath; prints what happens when bPrint is set.
FSampleCameraResult RunSampleCamera(const FString& PlotPath, bool bPrint = true);
