/*
 * Checks how settings objects read their members from ini files, write them back and are restored
 * after a temporary change. The usual order is to write a file, empty the shared cache with
 * UnloadAll and call LoadConfig, since the cache would otherwise answer from what it has already
 * read. Tests that change the default object do it through a TScopedSettingsOverride, whose end of
 * scope puts the old values back. The save test reads through a second cache, and the last test
 * reads settings from several threads at once.
 */
#include "SerializationTestTypes.h"

#include "Engine/ScopedSettingsOverride.h"
#include "Testing/TestProjectFolder.h"

#include "Core/ConfigCacheIni.h"
#include "Core/FileHelper.h"

#include <atomic>
#include <thread>

namespace
{
class FConfigTest : public FObjectTest
{
protected:
	// GoogleTest makes a new fixture for each test, so each one has its own project folder object.
	FTestProjectFolder Project;
	// The file the cache uses for "Game"; the save test reads it back as raw text.
	static FString GameIni() { return FConfigCacheIni::GetConfigFilename("Game"); }
};

TEST_F(FConfigTest, ReadsEveryValueKindIntoTheDefaultObject)
{
	// Made before the file exists, so the values put back afterwards are the built-in ones.
	TScopedSettingsOverride<UTestSettings> Settings;
	// The section is the class's path, without the U of the C++ name. Big is above the int32 limit
	// of 2147483647, lines with a plus add one element each, and NoSuchClass and Missing_C are
	// paths that lead nowhere.
	ASSERT_TRUE(
	    Project.WriteDefaultGameIni("[/Script/ObjectTests.TestSettings]\n"
	                                "bEnabled=False\n"
	                                "Count=42\n"
	                                "Big=4000000000\n"
	                                "Ratio=0.25\n"
	                                "Mode=TBE_Two\n"
	                                "UserName=\"Ann Smith\"\n"
	                                "Label=Door_3\n"
	                                "Title=NSLOCTEXT(\"Menu\", \"Start\", \"Start game\")\n"
	                                "Invariant=INVTEXT(\"Fixed\")\n"
	                                "NodeClass=/Script/ObjectTests.TestChild\n"
	                                "ClassRef=/Script/ObjectTests.NoSuchClass\n"
	                                "Classes=((\"a\",/Script/ObjectTests.TestChild),(\"b\",/Game/Missing.Missing_C))\n"
	                                "+DefaultBooleans=(Value=True,Key=(TagName=\"A.B\"))\n"
	                                "+DefaultBooleans=(Value=False,Key=(TagName=\"C\"))\n"
	                                "+Names=\"x, y\"\n"
	                                "+Names=bare\n"
	                                "Offset=(X=1.0,Y=2.0,Z=3.0)\n"
	                                "Turn=(Pitch=10.0,Yaw=20.0,Roll=30.0)\n"
	                                "NotConfig=9\n"));
	// Without this the cache could answer from what it read before the file was written.
	FConfigCacheIni::Get().UnloadAll();
	// Starts from a real class, so null afterwards shows that the unknown path cleared the member
	// and did not just leave it alone.
	Settings->ClassRef = UTestChild::StaticClass();
	Settings->LoadConfig();

	// LoadConfig on the override changed the class's default object itself, which is what
	// GetDefault returns.
	const UTestSettings* S = GetDefault<UTestSettings>();
	EXPECT_FALSE(S->bEnabled);
	EXPECT_EQ(S->Count, 42);
	EXPECT_EQ(S->Big, 4000000000u);
	EXPECT_EQ(S->Ratio, 0.25f);
	EXPECT_EQ(S->Mode, TBE_Two);
	EXPECT_EQ(S->UserName, "Ann Smith");
	EXPECT_EQ(S->Label, FName("Door_3"));
	EXPECT_TRUE(S->Title.IsLocalizable());
	EXPECT_EQ(S->Title.GetKey(), "Start");
	EXPECT_EQ(S->Title.ToString(), "Start game");
	EXPECT_TRUE(S->Invariant.IsCultureInvariant());
	EXPECT_EQ(S->Invariant.ToString(), "Fixed");
	EXPECT_EQ(S->NodeClass.TryLoadClass<UObject>(), UTestChild::StaticClass());
	EXPECT_EQ(S->ClassRef.Get(), nullptr);
	ASSERT_EQ(S->Classes.Num(), 2);
	EXPECT_EQ(S->Classes.FindChecked("a").TryLoadClass<UObject>(), UTestChild::StaticClass());
	// A soft path to a missing class is kept as an entry, which is why the map has two; it turns
	// into null only when it is loaded.
	EXPECT_EQ(S->Classes.FindChecked("b").TryLoadClass<UObject>(), nullptr);
	ASSERT_EQ(S->DefaultBooleans.Num(), 2);
	EXPECT_TRUE(S->DefaultBooleans[0].Value);
	EXPECT_EQ(S->DefaultBooleans[0].Key.GetTagName(), FName("A.B"));
	EXPECT_EQ(S->DefaultBooleans[1].Key.GetTagName(), FName("C"));
	// The quotes hold the comma and the space together, so two lines give two elements and not
	// three.
	EXPECT_EQ(S->Names, (TArray<FString>{"x, y", "bare"}));
	EXPECT_EQ(S->Offset, FVector(1, 2, 3));
	EXPECT_EQ(S->Turn, FRotator(10, 20, 30));
	// The file says 9, but this member is not a config one, so the value in the file is ignored.
	EXPECT_EQ(S->NotConfig, 1);
	EXPECT_EQ(S->GetCategoryName(), FName("Plugins"));
}

TEST_F(FConfigTest, MissingKeysAndBadTextKeepTheDefaults)
{
	TScopedSettingsOverride<UTestSettings> Settings;
	// Count and Mode are present with text that does not fit their types, and bEnabled is absent.
	// In both situations the member keeps its built-in value.
	ASSERT_TRUE(Project.WriteDefaultGameIni("[/Script/ObjectTests.TestSettings]\nCount=many\nMode=NotAMode\n"));
	FConfigCacheIni::Get().UnloadAll();
	Settings->LoadConfig();
	EXPECT_TRUE(Settings->bEnabled);
	EXPECT_EQ(Settings->Count, 3);
	EXPECT_EQ(Settings->Mode, TBE_Zero);
}

TEST_F(FConfigTest, SaveConfigRoundTripsThroughARestart)
{
	TScopedSettingsOverride<UTestSettings> Settings;
	Settings->bEnabled = false;
	Settings->Count = -7;
	Settings->Big = 3000000000u;
	Settings->Ratio = 0.125f;
	Settings->Mode = TBE_One;
	// Written as it stands, this name would end its line and open a section called Evil, and the
	// quotes would end the value early. Saving has to escape both.
	Settings->UserName = "Eve\n[Evil]\nX=1\"q\"";
	Settings->Label = "With Space";
	Settings->Title = FText::AsLocalizable("Ns", "K", "Line\nTwo");
	Settings->Invariant = FText::AsCultureInvariant("Inv");
	Settings->NodeClass = FSoftClassPath(UTestChild::StaticClass());
	Settings->ClassRef = UTestChild::StaticClass();
	Settings->Classes.Add("k", FSoftClassPath("/Game/BP.BP_C"));
	Settings->DefaultBooleans.Add({true, FGameplayTag::FromNameUnchecked("A.B")});
	Settings->Names = {"one", "two, three"};
	Settings->Offset = FVector(0.5, -1, 2);
	Settings->Turn = FRotator(1, 2, 3);
	Settings->SaveConfig();

	FString Text;
	ASSERT_TRUE(FFileHelper::LoadFileToString(Text, GameIni()));
	// Checks the raw text; the DoesSectionExist call below checks the same thing as a parser sees
	// it.
	EXPECT_FALSE(Text.Contains("\n[Evil]")) << *Text;
	EXPECT_FALSE(Text.Contains("NotConfig"));

	// A new cache plays the restarted process. The shared one may still hold the saved values in
	// memory, which would hide a fault in the file.
	FConfigCacheIni Restarted;
	EXPECT_FALSE(Restarted.DoesSectionExist("Evil", GameIni()));
	UTestSettings* Fresh = NewObject<UTestSettings>(MakeOuter());
	Fresh->LoadConfig(&Restarted);
	// Only config members are compared, as the others are not saved and Fresh has its own values
	// for them.
	for (FProperty* P : UTestSettings::StaticClass()->GetAllProperties())
		if (P->HasAnyPropertyFlags(CPF_Config))
		{
			EXPECT_TRUE(P->Identical_InContainer(Fresh, Settings.Get()))
			    << *P->GetName() << ": " << *P->ExportText(P->ContainerPtrToValuePtr(Fresh));
		}
}

TEST_F(FConfigTest, NewObjectsOfConfigClassesReadTheirConfig)
{
	UTestUserConfig* First = NewObject<UTestUserConfig>(MakeOuter());
	EXPECT_EQ(First->CurrentSaveUserName, "");
	First->CurrentSaveUserName = "Ann, the \"first\"";
	First->Slot = 2;
	First->SaveConfig();
	EXPECT_TRUE(FConfigCacheIni::GetConfigFilename("QvlUser").EndsWith("Saved/Config/Linux/QvlUser.ini"));

	// A restart: the cache reads the file again.
	FConfigCacheIni::Get().UnloadAll();
	// There is no LoadConfig call: making the object is enough to read its config, so both members
	// are already filled when NewObject returns.
	UTestUserConfig* Second = NewObject<UTestUserConfig>(MakeOuter());
	EXPECT_EQ(Second->CurrentSaveUserName, "Ann, the \"first\"");
	EXPECT_EQ(Second->Slot, 2);
}

TEST_F(FConfigTest, ScopedOverrideRestoresTheDefaultObject)
{
	const int32 Before = GetDefault<UTestSettings>()->Count;
	{
		// The inner scope ends the override, so the checks after it see the restored default
		// object.
		TScopedSettingsOverride<UTestSettings> Settings;
		Settings->Count = Before + 10;
		// An array is changed as well, to show that the restore covers containers and not just
		// plain numbers.
		Settings->Names.Add("temp");
		EXPECT_EQ(GetDefault<UTestSettings>()->Count, Before + 10);
	}
	EXPECT_EQ(GetDefault<UTestSettings>()->Count, Before);
	EXPECT_TRUE(GetDefault<UTestSettings>()->Names.IsEmpty());
}

TEST_F(FConfigTest, SettingsAreReadableFromWorkerThreads)
{
	ASSERT_TRUE(Project.WriteDefaultEngineIni("[/Script/ObjectTests.ThreadSettings]\nValue=17\n"));
	constexpr int32 Threads = 4;
	// Counts the workers that have started. Each spins until all four have, so that their
	// GetDefault calls fall as close together as possible.
	std::atomic<int32> Ready{0};
	// Each worker writes only to its own index and the main thread reads after the joins, so these
	// plain arrays need no lock.
	const UThreadSettings* Seen[Threads] = {};
	int32 Values[Threads] = {};
	std::vector<std::thread> Workers;
	for (int32 I = 0; I < Threads; ++I)
		Workers.emplace_back(
		    [&, I]
		    {
			    Ready.fetch_add(1);
			    while (Ready.load() < Threads)
				    std::this_thread::yield();
			    Seen[I] = GetDefault<UThreadSettings>();
			    Values[I] = Seen[I]->Value;
		    });
	for (std::thread& W : Workers)
		W.join();
	for (int32 I = 0; I < Threads; ++I)
	{
		// All threads must have been given the same default object, not one each.
		EXPECT_EQ(Seen[I], GetDefault<UThreadSettings>());
		EXPECT_EQ(Values[I], 17);
	}
}
} // namespace
