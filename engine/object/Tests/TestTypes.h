// Native fixture types shared by the object tests: every reflectable member kind, functions and events, an
// interface and a GC probe.
#pragma once

#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Interface.h"
#include "UObject/ObjectErrors.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

enum ETestByteEnum : uint8
{
	TBE_Zero,
	TBE_One,
	TBE_Two,
};
DECLARE_ENUM(ETestByteEnum, ObjectTests, {"TBE_Zero", TBE_Zero}, {"TBE_One", TBE_One}, {"TBE_Two", TBE_Two})

enum class ETestEnumClass : int32
{
	// The values start above 0 and leave a gap, so a value can't pass for an index: Beta is the
	// second entry but has the value 5.
	Alpha = 1,
	Beta = 5,
};
DECLARE_ENUM(ETestEnumClass, ObjectTests, {"Alpha", ETestEnumClass::Alpha}, {"Beta", ETestEnumClass::Beta})

// Stand-in for a math struct: doubles, no object references.
struct FTestVector
{
	double X = 0, Y = 0, Z = 0;
	friend bool operator==(const FTestVector&, const FTestVector&) = default;
};
DECLARE_STRUCT(FTestVector, ObjectTests)

struct FTestInner
{
	int32 Value = 0;
	UObject* Ref = nullptr;
	// Not reflected: copies between objects leave it alone.
	int32 NativeOnly = 7;
};
DECLARE_STRUCT(FTestInner, ObjectTests)

struct FTestDerivedStruct : FTestInner
{
	FString Label;
};
DECLARE_STRUCT(FTestDerivedStruct, ObjectTests)

// Delegate stand-ins: the object module only needs their value operations.
struct FTestDelegate
{
	FName FunctionName;
	friend bool operator==(const FTestDelegate&, const FTestDelegate&) = default;
};
// Lets the struct be registered as a single-delegate property. It has no signature function to
// offer, hence the null.
template <>
struct TDelegatePropertyTraits<FTestDelegate>
{
	static constexpr EDelegatePropertyKind Kind = EDelegatePropertyKind::Single;
	static UFunction* GetSignature() { return nullptr; }
};
struct FTestMulticast
{
	TArray<FName> Bindings;
};
template <>
struct TDelegatePropertyTraits<FTestMulticast>
{
	// Differs from FTestDelegate in the kind alone, so the two structs stand for separate delegate
	// property kinds.
	static constexpr EDelegatePropertyKind Kind = EDelegatePropertyKind::MulticastSparse;
	static UFunction* GetSignature() { return nullptr; }
};

class UTestInterface : public UInterface
{
	DECLARE_CLASS(UTestInterface, UInterface)
};

// The C++ side of the interface, which implementers inherit; UTestInterface is the reflected class
// that stands for it.
class ITestInterface
{
	DECLARE_INTERFACE(ITestInterface, UTestInterface)
	virtual int32 GetScore_Implementation() { return -1; }
	virtual void GetParts_Implementation(TArray<UObject*>& OutParts) {}
	// Object is the target of the call. The instance this is called on is not used.
	int32 Execute_GetScore(UObject* Object)
	{
		return ExecuteInterfaceEvent<int32>(Object, "GetScore", &ITestInterface::GetScore_Implementation);
	}
};

class UTestObject : public UObject
{
	DECLARE_CLASS(UTestObject, UObject)
	static void RegisterReflection(TClassBuilder<UTestObject>& B);

	bool bFlag = false;
	int8 Int8Value = 0;
	int16 Int16Value = 0;
	int32 IntValue = 0;
	int64 Int64Value = 0;
	uint8 ByteValue = 0;
	uint16 UInt16Value = 0;
	uint32 UInt32Value = 0;
	uint64 UInt64Value = 0;
	float FloatValue = 0;
	double DoubleValue = 0;
	ETestByteEnum ByteEnum = TBE_Zero;
	ETestEnumClass EnumClass = ETestEnumClass::Alpha;
	FName NameValue;
	FString StrValue;
	FText TextValue;
	FTestVector Vector;
	FTestInner Inner;
	FTestDerivedStruct Derived;
	FGuid Guid;
	TArray<int32> Ints;
	TArray<FTestInner> Inners;
	TMap<FString, int32> Scores;
	TSet<FName> Tags;
	UObject* ObjectRef = nullptr;
	UTestObject* TypedRef = nullptr;
	TWeakObjectPtr<UObject> WeakRef;
	TSoftObjectPtr<UObject> SoftRef;
	TSoftClassPtr<UObject> SoftClassRef;
	FSoftObjectPath SoftPath;
	FSoftClassPath SoftClassPath;
	UClass* AnyClass = nullptr;
	TSubclassOf<UTestObject> SubClass;
	TScriptInterface<ITestInterface> Interface;
	FTestDelegate Delegate;
	FTestMulticast Multicast;
	int32 Fixed[3] = {};
	int32 OldValue = 0; // deprecated
	int32 TransientValue = 0;
	// Left out of RegisterReflection, so nothing that walks the properties sees it.
	int32 NativeCounter = 0; // not reflected

	// Functions.
	int32 Add(int32 A, int32 B) { return A + B; }
	void Fill(TArray<int32>& Out, int32 Count)
	{
		// Drops what the caller passed in, so Out holds this call's values alone. A Count of 3
		// gives 0, 10, 20; zero or less gives an empty array.
		Out.Reset();
		for (int32 I = 0; I < Count; ++I)
			Out.Add(I * 10);
	}
	// The text shows which body ran: Ping(4) that ends up here returns "native 4".
	virtual FString Ping_Implementation(int32 N) { return FString::Printf("native %d", N); }
	// Goes through the function's name, whereas a direct call to Ping_Implementation could reach
	// C++ overrides only.
	FString Ping(int32 N) { return CallFunctionByName<FString>(this, "Ping", N); }
	bool CanAct(int32 Level) { return CallFunctionByName<bool>(this, "CanAct", Level); }
};

class UTestChild : public UTestObject
{
	DECLARE_CLASS(UTestChild, UTestObject)
	static void RegisterReflection(TClassBuilder<UTestChild>& B) { B.Property("ChildValue", &UTestChild::ChildValue); }
	// Not zero, so a default that was applied can be told from cleared memory.
	int32 ChildValue = 3;
};

class UTestAbstract : public UObject
{
	// The flag lives in the reflected class only; to the C++ compiler this is an ordinary class
	// that can be constructed.
	DECLARE_CLASS(UTestAbstract, UObject)
	static void RegisterReflection(TClassBuilder<UTestAbstract>& B) { B.ClassFlags(CLASS_Abstract); }
};

class UTestImplementer : public UObject, public ITestInterface
{
	DECLARE_CLASS(UTestImplementer, UObject)
	static void RegisterReflection(TClassBuilder<UTestImplementer>& B) { B.Interface<ITestInterface>(); }
	// Differs from the interface's own -1, so the result tells which of the two bodies answered.
	int32 GetScore_Implementation() override { return 42; }
};

// Routes net functions where the test says.
class UNetProbe : public UObject
{
	DECLARE_CLASS(UNetProbe, UObject)
	int32 Callspace = FunctionCallspace::Local;
	int32 RemoteCalls = 0;
	// Gives the same answer for any function and parameters, so a test sets Callspace before it
	// makes the call.
	int32 GetFunctionCallspace(UFunction* Function, void* Parms) override { return Callspace; }
	bool CallRemoteFunction(UFunction* Function, void* Parms) override
	{
		// Nothing is sent: the call is counted and reported as handled.
		++RemoteCalls;
		return true;
	}
};

// Records lifetime hooks with the state seen inside them.
struct FLifetimeRecord
{
	// Held as text and not as a pointer, so the record can still be read once its object is gone.
	FString Name;
	FString Hook;
	bool bUnreachable = false;
	bool bBeingDestroyed = false;
};

// Holds references in the forms a collector has to follow: direct, inside a struct, in an array,
// as map value and as map key, plus a weak one and a native one. Its destroy hooks leave a record
// in a log that all probes share.
class UGCProbe : public UObject
{
	DECLARE_CLASS(UGCProbe, UObject)
	static void RegisterReflection(TClassBuilder<UGCProbe>& B);

	UObject* Ref = nullptr;
	FTestInner Inner;
	TArray<UObject*> Array;
	TMap<FName, UObject*> Map;
	TMap<UObject*, int32> KeyMap;
	TWeakObjectPtr<UObject> Weak;
	UObject* NativeRef = nullptr; // reported through AddReferencedObjects
	int32 PostInitValue = 0;

	// Set and not counted: 1 means the hook has run, 0 that it has not.
	void PostInitProperties() override { PostInitValue = 1; }
	void AddReferencedObjects(FReferenceCollector& Collector) override
	{
		Super::AddReferencedObjects(Collector);
		// NativeRef is not a registered property, so without this call the collector would not
		// learn of it from this class.
		Collector.AddReferencedObject(NativeRef);
	}
	void BeginDestroy() override { Record("BeginDestroy"); }
	void FinishDestroy() override { Record("FinishDestroy"); }
	void Record(const char* Hook)
	{
		// Keeps two hooks on different threads from growing the vector at once. Log() takes no
		// lock itself, so code that may overlap with the hooks has to hold LogMutex() around it.
		std::lock_guard Lock(LogMutex());
		Log().push_back({GetName(), Hook, IsUnreachable(), IsBeingDestroyed()});
	}
	static std::vector<FLifetimeRecord>& Log()
	{
		// Created on first use and kept for the whole run, which is why SetUp has to empty it.
		static std::vector<FLifetimeRecord> L;
		return L;
	}
	static std::mutex& LogMutex()
	{
		static std::mutex M;
		return M;
	}
};

// A native owner that makes a default sub-object in its constructor, as actors make components.
class UTestOwner : public UObject
{
	DECLARE_CLASS(UTestOwner, UObject)
	static void RegisterReflection(TClassBuilder<UTestOwner>& B)
	{
		B.Property("Component", &UTestOwner::Component, CPF_InstancedReference);
	}
	UTestOwner() { Component = CreateDefaultSubobject<UGCProbe>("Component"); }
	UGCProbe* Component = nullptr;
};

// Fails a test that made a refused creation it did not declare with FExpectRefusedCreation.
class FObjectTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The count runs on across tests, so TearDown compares it with this starting value and not
		// with zero.
		UnexpectedAtStart = FObjectCreationErrors::GetUnexpectedCount();
		UGCProbe::Log().clear();
	}
	void TearDown() override
	{
		EXPECT_EQ(FObjectCreationErrors::GetUnexpectedCount(), UnexpectedAtStart)
		    << "unexpected refused creation: " << FObjectCreationErrors::GetLastError();
	}
	// A fresh rooted outer per test, so names never clash between tests.
	UObject* MakeOuter()
	{
		UObject* Outer = NewObject<UObject>(GetTransientPackage());
		Outer->AddToRoot();
		// Remembered for the destructor, which takes it out of the root set again.
		Roots.push_back(Outer);
		return Outer;
	}
	// A rooted object for the test's life.
	template <typename T>
	T* NewRooted(UClass* Class = nullptr)
	{
		// Adds two entries to Roots, the new outer and the object itself.
		T* Object = NewObject<T>(MakeOuter(), Class);
		Object->AddToRoot();
		Roots.push_back(Object);
		return Object;
	}
	// Undoes the rooting by MakeOuter and NewRooted, so later collections can free the objects.
	// The test framework runs TearDown before the destructor, so they are still rooted there.
	~FObjectTest() override
	{
		for (UObject* R : Roots)
			R->RemoveFromRoot();
	}
	int32 UnexpectedAtStart = 0;
	std::vector<UObject*> Roots;
};
