// A temporary folder for one test, removed afterwards; also made the project folder while it lives.
#pragma once

#include "Core/FileManager.h"
#include "Core/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class FTempFolderTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string Template = "/tmp/dormik-core-XXXXXX";
		ASSERT_NE(::mkdtemp(Template.data()), nullptr);
		Root = FString(Template);
		PreviousProjectDir = FPaths::ProjectDir();
		FPaths::SetProjectDir(Root);
	}
	void TearDown() override
	{
		FPaths::SetProjectDir(PreviousProjectDir);
		if (!Root.IsEmpty())
			IFileManager::Get().DeleteDirectory(Root, false, true);
	}
	FString Path(const FString& Relative) const { return FPaths::Combine(Root, Relative); }

	FString Root;
	FString PreviousProjectDir;
};
