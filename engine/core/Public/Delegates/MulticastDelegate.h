// TMulticastDelegate: native listeners called from the most recently added to the first. Listeners whose object is
// gone are skipped and dropped after the broadcast; adding and removing during a broadcast are safe.
#pragma once

#include "Core/Array.h"
#include "Delegates/Delegate.h"

template <typename FuncType>
class TMulticastDelegate;

template <typename... ArgTypes>
class TMulticastDelegate<void(ArgTypes...)>
{
public:
	using FDelegate = TDelegate<void(ArgTypes...)>;

	FDelegateHandle Add(FDelegate Delegate)
	{
		if (!Delegate.IsBound())
			return FDelegateHandle();
		const FDelegateHandle Handle = FDelegateHandle::New();
		Listeners.Add(FListener{std::move(Delegate), Handle});
		return Handle;
	}
	template <typename UserClass, typename Method, typename... VarTypes>
	FDelegateHandle AddUObject(UserClass* Object, Method M, VarTypes... Vars)
	{
		return Add(FDelegate::CreateUObject(Object, M, Vars...));
	}
	template <typename UserClass, typename Lambda>
	FDelegateHandle AddWeakLambda(UserClass* Object, Lambda&& Fn)
	{
		return Add(FDelegate::CreateWeakLambda(Object, std::forward<Lambda>(Fn)));
	}
	template <typename UserClass, typename Method, typename... VarTypes>
	FDelegateHandle AddRaw(UserClass* Object, Method M, VarTypes... Vars)
	{
		return Add(FDelegate::CreateRaw(Object, M, Vars...));
	}
	template <typename Lambda>
	FDelegateHandle AddLambda(Lambda&& Fn)
	{
		return Add(FDelegate::CreateLambda(std::forward<Lambda>(Fn)));
	}
	FDelegateHandle AddStatic(void (*Fn)(ArgTypes...)) { return Add(FDelegate::CreateStatic(Fn)); }

	// True when a listener went.
	bool Remove(FDelegateHandle Handle)
	{
		for (FListener& L : Listeners)
			if (L.Handle == Handle && L.Handle.IsValid())
			{
				L.Handle.Reset();
				RemoveDropped();
				return true;
			}
		return false;
	}
	// Every listener bound to the object; answers how many went.
	int32 RemoveAll(const void* Object)
	{
		int32 Count = 0;
		for (FListener& L : Listeners)
			if (L.Handle.IsValid() && L.Delegate.IsBoundToObject(Object))
			{
				L.Handle.Reset();
				++Count;
			}
		if (Count > 0)
			RemoveDropped();
		return Count;
	}
	void Clear()
	{
		for (FListener& L : Listeners)
			L.Handle.Reset();
		RemoveDropped();
	}
	bool IsBound() const
	{
		for (const FListener& L : Listeners)
			if (L.Handle.IsValid() && L.Delegate.IsBound())
				return true;
		return false;
	}
	bool IsBoundToObject(const void* Object) const
	{
		for (const FListener& L : Listeners)
			if (L.Handle.IsValid() && L.Delegate.IsBoundToObject(Object))
				return true;
		return false;
	}

	void Broadcast(ArgTypes... Args) const
	{
		auto* Self = const_cast<TMulticastDelegate*>(this);
		++Self->BroadcastDepth;
		// Listeners added by a listener are not called in this broadcast.
		for (int32 I = Listeners.Num() - 1; I >= 0; --I)
		{
			// Copied, so a listener that clears this delegate does not pull the function from under itself.
			const FListener& L = Listeners[I];
			if (!L.Handle.IsValid())
				continue;
			if (!L.Delegate.IsBound())
			{
				Self->bNeedsCompaction = true;
				continue;
			}
			const FDelegate Delegate = L.Delegate;
			Delegate.Execute(Args...);
		}
		if (--Self->BroadcastDepth == 0 && bNeedsCompaction)
			Self->Compact();
	}

private:
	struct FListener
	{
		FDelegate Delegate;
		FDelegateHandle Handle;
	};

	// Listeners are first marked (handle reset), then erased in one pass: erasing while walking the list would skip
	// elements. During a broadcast they stay in place until it ends, so its indices stay valid.
	void RemoveDropped()
	{
		if (BroadcastDepth > 0)
			bNeedsCompaction = true;
		else
			Listeners.RemoveAll([](const FListener& X) { return !X.Handle.IsValid(); });
	}
	void Compact()
	{
		Listeners.RemoveAll([](const FListener& X) { return !X.Handle.IsValid() || !X.Delegate.IsBound(); });
		bNeedsCompaction = false;
	}

	TArray<FListener> Listeners;
	int32 BroadcastDepth = 0;
	bool bNeedsCompaction = false;
};

#define DECLARE_MULTICAST_DELEGATE(Name) using Name = TMulticastDelegate<void()>;
#define DECLARE_MULTICAST_DELEGATE_OneParam(Name, T1) using Name = TMulticastDelegate<void(T1)>;
#define DECLARE_MULTICAST_DELEGATE_TwoParams(Name, T1, T2) using Name = TMulticastDelegate<void(T1, T2)>;
#define DECLARE_MULTICAST_DELEGATE_ThreeParams(Name, T1, T2, T3) using Name = TMulticastDelegate<void(T1, T2, T3)>;
#define DECLARE_MULTICAST_DELEGATE_FourParams(Name, T1, T2, T3, T4)                                                    \
	using Name = TMulticastDelegate<void(T1, T2, T3, T4)>;
#define DECLARE_MULTICAST_DELEGATE_FiveParams(Name, T1, T2, T3, T4, T5)                                                \
	using Name = TMulticastDelegate<void(T1, T2, T3, T4, T5)>;
