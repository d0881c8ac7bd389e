/*
 * Covers the way from configuration text to stored values, and the settings page that shows the
 * same settings object. The first test writes a game ini, reloads the settings' default object
 * from it, and starts a game instance whose store applies the arrays during Init; a counting
 * subsystem records the broadcasts made on the way. The second loads and unloads the module with
 * and without a Settings module and reads back the recorded calls. Both work on state that
 * outlives a single test, so the steps that reset it matter.
 */
#include "Core/ConfigCacheIni.h"
#include "GlobalVarSettings.h"
#include "GlobalVarSystem.h"
#include "GlobalVarTestFixture.h"
#include "Modules/ModuleManager.h"
#include "Modules/RecordingSettingsModule.h"

namespace
{
// Adds the tag and returns it, and may be called again with the same name, so the checks can
// simply look up their keys by name.
FGameplayTag Tag(const char* Name)
{
	return FGameplayTagsManager::Get().AddTag(Name);
}
} // namespace

namespace
{
// Empties all nine arrays. The settings live on the class default object, so rows left there would
// become start values for any store made later in the same process.
void EmptySettings(UGlobalVarSettings* Settings)
{
	Settings->DefaultBooleans.Empty();
	Settings->DefaultInts.Empty();
	Settings->DefaultFloats.Empty();
	Settings->DefaultVectors.Empty();
	Settings->DefaultRotators.Empty();
	Settings->DefaultNames.Empty();
	Settings->DefaultStrings.Empty();
	Settings->DefaultTexts.Empty();
	Settings->DefaultClasses.Empty();
}
} // namespace

// The store starts from the game configuration's defaults, applied in array order, so a repeated key keeps the
// last value.
TEST(GlobalVarSettings, InitializeAppliesAllNineDefaultArraysFromTheGameConfig)
{
	FTestEngine Engine;
	// The test itself registers only this tag before the configuration is read. The others pass
	// through Tag() in the checks below, which still find their entries.
	Tag("Gv.Bool");
	// Each leading plus appends one row to its array. Gv.Bool, Gv.Int and Gv.Name appear twice
	// with different values, so the result shows which row won.
	ASSERT_TRUE(Engine.GetProjectFolder().WriteDefaultGameIni(R"([/Script/GlobalVarSystem.GlobalVarSettings]
+DefaultBooleans=(Value=True,Key=(TagName="Gv.Bool"))
+DefaultBooleans=(Value=False,Key=(TagName="Gv.Bool"))
+DefaultBooleans=(Value=True,Key=(TagName="Gv.Bool2"))
+DefaultInts=(Value=3,Key=(TagName="Gv.Int"))
+DefaultInts=(Value=4,Key=(TagName="Gv.Int"))
+DefaultFloats=(Value=1.5,Key=(TagName="Gv.Float"))
+DefaultVectors=(Value=(X=1.0,Y=2.0,Z=3.0),Key=(TagName="Gv.Vector"))
+DefaultRotators=(Value=(Pitch=0.0,Yaw=90.0,Roll=0.0),Key=(TagName="Gv.Rotator"))
+DefaultNames=(Value="First",Key=(TagName="Gv.Name"))
+DefaultNames=(Value="Second",Key=(TagName="Gv.Name"))
+DefaultStrings=(Value="some text",Key=(TagName="Gv.String"))
+DefaultTexts=(Value=NSLOCTEXT("Game", "Greeting", "Hello"),Key=(TagName="Gv.Text"))
+DefaultClasses=(Value="/Script/GlobalVarSystemTests.GlobalVarListener",Key=(TagName="Gv.Class"))
)"));
	UGlobalVarSettings* Settings = GetMutableDefault<UGlobalVarSettings>();
	// The default object may have been made (and read its config) before this test's file was written.
	FConfigCacheIni::Get().UnloadAll();
	// Must follow UnloadAll, or the settings could be read from the cached files, and must come
	// before Init, when the store takes its start values.
	Settings->LoadConfig();
	// The repeated Gv.Bool row is kept here as a third element; the rows merge only when they are
	// written to the store's map.
	ASSERT_EQ(Settings->DefaultBooleans.Num(), 3);

	UGameInstance* GameInstance = NewObject<UGlobalVarCountingGameInstance>(GetTransientPackage());
	Engine.GetEngine()->AddGameInstance(GameInstance);
	GameInstance->Init();
	const UGlobalVarHandler* Handler = GameInstance->GetSubsystem<UGlobalVarHandler>();
	ASSERT_NE(Handler, nullptr);
	// Every default that differs from its kind's default broadcast, kinds in settings order.
	const UGlobalVarCountingHandler* Counting = GameInstance->GetSubsystem<UGlobalVarCountingHandler>();
	ASSERT_NE(Counting, nullptr);
	using E = EClearKeyType;
	// One event for each of the 13 rows, as each changes what its key held. Gv.Bool goes from
	// false to true and back to false, which makes two, and Gv.Int goes from 0 to 3 to 4.
	EXPECT_EQ(Counting->Listener->Events.size(), 13u);
	std::vector<EClearKeyType> Types;
	for (const FGlobalVarEvent& Event : Counting->Listener->Events)
		Types.push_back(Event.Type);
	EXPECT_EQ(Types, (std::vector<EClearKeyType>{E::Bool, E::Bool, E::Bool, E::Int, E::Int, E::Float, E::Vector,
	                                             E::Rotator, E::Name, E::Name, E::String, E::Text, E::Class}));
	EXPECT_FALSE(Handler->GetBoolKey(Tag("Gv.Bool")));
	EXPECT_TRUE(Handler->GetBoolKey(Tag("Gv.Bool2")));
	EXPECT_EQ(Handler->GetIntKey(Tag("Gv.Int")), 4);
	EXPECT_EQ(Handler->GetFloatKey(Tag("Gv.Float")), 1.5f);
	EXPECT_EQ(Handler->GetVectorKey(Tag("Gv.Vector")), FVector(1, 2, 3));
	EXPECT_EQ(Handler->GetRotatorKey(Tag("Gv.Rotator")), FRotator(0, 90, 0));
	EXPECT_EQ(Handler->GetNameKey(Tag("Gv.Name")), FName("Second"));
	EXPECT_EQ(Handler->GetStringKey(Tag("Gv.String")), FString("some text"));
	EXPECT_EQ(Handler->GetTextKey(Tag("Gv.Text")).ToString(), FString("Hello"));
	// The localization key survives too, so the text was stored as a localizable text and not
	// reduced to its display string.
	EXPECT_EQ(Handler->GetTextKey(Tag("Gv.Text")).GetKey(), FString("Greeting"));
	EXPECT_EQ(Handler->GetClassKey(Tag("Gv.Class")), UGlobalVarListener::StaticClass());
	// Three rows but two keys: the second Gv.Bool row overwrote the first one's entry.
	EXPECT_EQ(Handler->BoolMap.Num(), 2);
	EXPECT_EQ(Handler->IntMap.Num(), 1);
	EXPECT_EQ(Handler->NameMap.Num(), 1);

	// The instance is shut down while the engine still lists it, and removed only afterwards.
	GameInstance->Shutdown();
	Engine.GetEngine()->RemoveGameInstance(GameInstance);
	// The default object outlives this test's project.
	EmptySettings(Settings);
}

TEST(GlobalVarSettings, SettingsPageFollowsTheSettingsModule)
{
	const FName ModuleName("GlobalVarSystem");
	ASSERT_TRUE(FModuleManager::Get().IsModuleRegistered(ModuleName));
	// Loading a module that is already loaded does not start it again, so it must be unloaded
	// first for the load below to run StartupModule.
	FModuleManager::Get().UnloadModule(ModuleName);

	// Without the Settings module nothing is registered, and shutting down asks nothing of it.
	FModuleManager::Get().LoadModule(ModuleName);
	FModuleManager::Get().UnloadModule(ModuleName);

	// From here on a Settings module exists and records what it is asked to do. The load and
	// unload above came earlier and cannot appear in its calls.
	FRecordingSettingsModule* Settings = FRecordingSettingsModule::Install();
	FModuleManager::Get().LoadModule(ModuleName);
	const auto Section = Settings->FindSection("Project", "Plugins", "Global Variable System");
	ASSERT_TRUE(Section.has_value());
	// The page edits the default object, the same one the configuration is loaded into.
	EXPECT_EQ(Section->Object, GetMutableDefault<UGlobalVarSettings>());
	// Namespace and key identify the text to the localization system, so changing either would cut
	// it off from its translations even if the English stays the same.
	EXPECT_EQ(Section->DisplayName.GetNamespace(), FString("FGlobalVarSystemModule"));
	EXPECT_EQ(Section->DisplayName.GetKey(), FString("RuntimeSettingsName"));
	EXPECT_EQ(Section->DisplayName.ToString(), FString("Global Variable System"));
	EXPECT_EQ(Section->Description.GetNamespace(), FString("FGlobalVarSystemModule"));
	EXPECT_EQ(Section->Description.GetKey(), FString("RuntimeSettingsDescription"));
	EXPECT_EQ(Section->Description.ToString(), FString("Configure the Global Variable System plugin"));
	// Unloaded while the Settings module is still installed, since the section can only be
	// withdrawn from a module that is there.
	FModuleManager::Get().UnloadModule(ModuleName);
	EXPECT_FALSE(Settings->FindSection("Project", "Plugins", "Global Variable System").has_value());
	const auto Calls = Settings->GetCalls();
	// Exactly one registration followed by one removal; stopping here on another count also
	// protects the indexing below.
	ASSERT_EQ(Calls.size(), 2u);
	EXPECT_TRUE(Calls[0].bRegister);
	EXPECT_FALSE(Calls[1].bRegister);
	// Done last, after the final use of the Settings pointer and the recorded calls, so that later
	// tests do not find this module.
	FRecordingSettingsModule::Uninstall();
}
