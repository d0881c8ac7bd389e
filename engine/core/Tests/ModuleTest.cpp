#include "Core/Text.h"
#include "Misc/ObjectSystemState.h"
#include "Modules/ModuleManager.h"
#include "Modules/RecordingSettingsModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> Events;

// N marks the events, so one template gives distinct modules whose entries can be told apart.
template <int N>
class TOrderModule : public IModuleInterface
{
public:
	void StartupModule() override { Events.push_back("start" + std::to_string(N)); }
	void ShutdownModule() override { Events.push_back("stop" + std::to_string(N)); }
};

// Overrides nothing, so it relies on the interface's own startup and shutdown and adds no events.
class FDefaultModule : public IModuleInterface
{
};
} // namespace

IMPLEMENT_MODULE(FDefaultModule, TestStaticModule)

namespace
{
class ModuleTest : public testing::Test
{
protected:
	void SetUp() override { Events.clear(); }
	void TearDown() override
	{
		// The names must be free again, because RegisterModule refuses one that is taken.
		for (const char* Name : {"TestOrderA", "TestOrderB", "TestOrderC"})
			FModuleManager::Get().UnregisterModule(Name);
		// This one is unloaded but stays registered: its registration runs once, at static
		// initialisation, and could not be repeated for a later test.
		FModuleManager::Get().UnloadModule("TestStaticModule");
		FRecordingSettingsModule::Uninstall();
		// ObjectSystemFlag leaves the flag false, and tests expect to begin with it true.
		SetUObjectInitialized(true);
	}
};

TEST_F(ModuleTest, StartsInRegistrationOrderAndShutsDownInReverse)
{
	FModuleManager& Manager = FModuleManager::Get();
	EXPECT_TRUE(Manager.IsModuleRegistered("TestStaticModule")) << "registered at static initialisation";
	ASSERT_TRUE(Manager.RegisterModule("TestOrderA", [] { return std::make_unique<TOrderModule<1>>(); }));
	ASSERT_TRUE(Manager.RegisterModule("TestOrderB", [] { return std::make_unique<TOrderModule<2>>(); }));
	ASSERT_TRUE(Manager.RegisterModule("TestOrderC", [] { return std::make_unique<TOrderModule<3>>(); }));
	// A taken name is refused and the first factory stays, which is why start1 appears below.
	EXPECT_FALSE(Manager.RegisterModule("TestOrderA", [] { return std::make_unique<FDefaultModule>(); }));

	EXPECT_EQ(FModuleManager::GetModulePtr<IModuleInterface>("TestOrderB"), nullptr) << "registered, not loaded";
	// Loading B early puts start2 first; StartupAllRegistered then skips it and starts A and C in
	// the order they were registered.
	Manager.LoadModule("TestOrderB");
	Manager.StartupAllRegistered();
	EXPECT_TRUE(Manager.IsModuleLoaded("TestStaticModule"));
	EXPECT_EQ(Events, (std::vector<std::string>{"start2", "start1", "start3"}));

	Events.clear();
	EXPECT_TRUE(Manager.UnloadModule("TestOrderA"));
	EXPECT_FALSE(Manager.UnloadModule("TestOrderA"));
	Manager.ShutdownAll();
	// A was stopped by hand and is not stopped again, so ShutdownAll has C and then B left.
	EXPECT_EQ(Events, (std::vector<std::string>{"stop1", "stop3", "stop2"}));
	EXPECT_FALSE(Manager.IsModuleLoaded("TestOrderB"));
}

TEST_F(ModuleTest, AbsentModulesGiveNull)
{
	FModuleManager& Manager = FModuleManager::Get();
	EXPECT_EQ(Manager.LoadModule("NoSuchModule"), nullptr);
	EXPECT_EQ(FModuleManager::GetModulePtr<ISettingsModule>("Settings"), nullptr);
	EXPECT_FALSE(Manager.IsModuleLoaded("NoSuchModule"));
	GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave worker threads behind
	// The plain calls give null for an absent module, while the checked ones end the process with
	// a message that tells not loaded from not registered.
	EXPECT_DEATH(FModuleManager::GetModuleChecked<IModuleInterface>("NoSuchModule"), "not loaded");
	EXPECT_DEATH(FModuleManager::LoadModuleChecked<IModuleInterface>("NoSuchModule"), "not registered");
}

TEST_F(ModuleTest, RecordingSettingsModule)
{
	FRecordingSettingsModule* Fake = FRecordingSettingsModule::Install();
	ASSERT_NE(Fake, nullptr);
	ISettingsModule* Settings = FModuleManager::GetModulePtr<ISettingsModule>("Settings");
	ASSERT_EQ(Settings, Fake);

	const FText Name = FText::AsLocalizable("FQuorvelModule", "RuntimeSettingsName", "Quorvel");
	const FText Desc = FText::AsLocalizable("FQuorvelModule", "RuntimeSettingsDescription", "Configure");
	// The address is made up and serves only to be compared; the test does not read through it.
	UObject* Object = reinterpret_cast<UObject*>(0x10);
	EXPECT_TRUE(Settings->RegisterSettings("Project", "Plugins", "Quorvel", Name, Desc, Object));
	EXPECT_FALSE(Settings->RegisterSettings("Project", "Plugins", "Quorvel", Name, Desc, nullptr));
	EXPECT_FALSE(Settings->RegisterSettings(NAME_None, "Plugins", "X", Name, Desc, nullptr));

	// The lower-case name still finds the section, since names ignore case.
	std::optional<FRecordingSettingsModule::FSection> Section = Fake->FindSection("project", "Plugins", "Quorvel");
	ASSERT_TRUE(Section.has_value());
	EXPECT_EQ(Section->Object, Object) << "the first registration stays";
	EXPECT_EQ(Section->DisplayName.GetKey(), FString("RuntimeSettingsName"));

	Settings->UnregisterSettings("Project", "Plugins", "Quorvel");
	EXPECT_FALSE(Fake->FindSection("Project", "Plugins", "Quorvel").has_value());
	// Three registrations and one removal make four calls, so the two refused registrations are
	// recorded too.
	ASSERT_EQ(Fake->GetCalls().Num(), 4);
	EXPECT_FALSE(Fake->GetCalls().Last().bRegister);

	FRecordingSettingsModule::Uninstall();
	EXPECT_EQ(FModuleManager::GetModulePtr<ISettingsModule>("Settings"), nullptr);
}

TEST_F(ModuleTest, ObjectSystemFlag)
{
	EXPECT_TRUE(UObjectInitialized());
	SetUObjectInitialized(false);
	EXPECT_FALSE(UObjectInitialized());
}
} // namespace
