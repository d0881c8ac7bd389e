#include "GlobalVarSettings.h"
#include "GlobalVarSystem.h"
#include "GlobalVarTestFixture.h"
#include "Modules/ModuleManager.h"
#include "Modules/RecordingSettingsModule.h"

namespace
{
FGameplayTag Tag(const char* Name)
{
	return FGameplayTagsManager::Get().AddTag(Name);
}
} // namespace

// The store starts from the settings defaults, applied in array order, so a repeated key keeps its last value.
TEST(GlobalVarSettings, InitializeAppliesAllNineDefaultArrays)
{
	FTestEngine Engine;
	UGlobalVarSettings* Settings = GetMutableDefault<UGlobalVarSettings>();
	Settings->DefaultBooleans = {{true, Tag("Gv.Bool")}, {false, Tag("Gv.Bool")}, {true, Tag("Gv.Bool2")}};
	Settings->DefaultInts = {{3, Tag("Gv.Int")}, {4, Tag("Gv.Int")}};
	Settings->DefaultFloats = {{1.5f, Tag("Gv.Float")}};
	Settings->DefaultVectors = {{FVector(1, 2, 3), Tag("Gv.Vector")}};
	Settings->DefaultRotators = {{FRotator(0, 90, 0), Tag("Gv.Rotator")}};
	Settings->DefaultNames = {{FName("First"), Tag("Gv.Name")}, {FName("Second"), Tag("Gv.Name")}};
	Settings->DefaultStrings = {{"text", Tag("Gv.String")}};
	Settings->DefaultTexts = {{FText::FromString("Hello"), Tag("Gv.Text")}};
	Settings->DefaultClasses = {{UGlobalVarListener::StaticClass(), Tag("Gv.Class")}};

	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	Engine.GetEngine()->AddGameInstance(GameInstance);
	GameInstance->Init();
	const UGlobalVarHandler* Handler = GameInstance->GetSubsystem<UGlobalVarHandler>();
	ASSERT_NE(Handler, nullptr);
	EXPECT_FALSE(Handler->GetBoolKey(Tag("Gv.Bool")));
	EXPECT_TRUE(Handler->GetBoolKey(Tag("Gv.Bool2")));
	EXPECT_EQ(Handler->GetIntKey(Tag("Gv.Int")), 4);
	EXPECT_EQ(Handler->GetFloatKey(Tag("Gv.Float")), 1.5f);
	EXPECT_EQ(Handler->GetVectorKey(Tag("Gv.Vector")), FVector(1, 2, 3));
	EXPECT_EQ(Handler->GetRotatorKey(Tag("Gv.Rotator")), FRotator(0, 90, 0));
	EXPECT_EQ(Handler->GetNameKey(Tag("Gv.Name")), FName("Second"));
	EXPECT_EQ(Handler->GetStringKey(Tag("Gv.String")), FString("text"));
	EXPECT_EQ(Handler->GetTextKey(Tag("Gv.Text")).ToString(), FString("Hello"));
	EXPECT_EQ(Handler->GetClassKey(Tag("Gv.Class")), UGlobalVarListener::StaticClass());
	EXPECT_EQ(Handler->BoolMap.Num(), 2);
	EXPECT_EQ(Handler->IntMap.Num(), 1);

	GameInstance->Shutdown();
	Engine.GetEngine()->RemoveGameInstance(GameInstance);
	// The default object is shared by every test; it starts empty without a game configuration.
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

TEST(GlobalVarSettings, SettingsPageFollowsTheSettingsModule)
{
	const FName ModuleName("GlobalVarSystem");
	ASSERT_TRUE(FModuleManager::Get().IsModuleRegistered(ModuleName));
	FModuleManager::Get().UnloadModule(ModuleName);

	// Without the Settings module nothing is registered, and shutting down asks nothing of it.
	FModuleManager::Get().LoadModule(ModuleName);
	FModuleManager::Get().UnloadModule(ModuleName);

	FRecordingSettingsModule* Settings = FRecordingSettingsModule::Install();
	FModuleManager::Get().LoadModule(ModuleName);
	const auto Section = Settings->FindSection("Project", "Plugins", "Global Variable System");
	ASSERT_TRUE(Section.has_value());
	EXPECT_EQ(Section->Object, GetMutableDefault<UGlobalVarSettings>());
	EXPECT_EQ(Section->DisplayName.GetNamespace(), FString("FGlobalVarSystemModule"));
	EXPECT_EQ(Section->DisplayName.GetKey(), FString("RuntimeSettingsName"));
	EXPECT_EQ(Section->DisplayName.ToString(), FString("Global Variable System"));
	EXPECT_EQ(Section->Description.GetNamespace(), FString("FGlobalVarSystemModule"));
	EXPECT_EQ(Section->Description.GetKey(), FString("RuntimeSettingsDescription"));
	EXPECT_EQ(Section->Description.ToString(), FString("Configure the Global Variable System plugin"));
	FModuleManager::Get().UnloadModule(ModuleName);
	EXPECT_FALSE(Settings->FindSection("Project", "Plugins", "Global Variable System").has_value());
	const auto Calls = Settings->GetCalls();
	ASSERT_EQ(Calls.size(), 2u);
	EXPECT_TRUE(Calls[0].bRegister);
	EXPECT_FALSE(Calls[1].bRegister);
	FRecordingSettingsModule::Uninstall();
}
