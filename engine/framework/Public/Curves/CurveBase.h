// UCurveBase: the common base of curve assets (float, vector and linear-colour curves) and the registration of a
// curve asset under an object path, so that loading the path makes and fills the curve.
#pragma once

#include "Curves/RichCurve.h"
#include "UObject/Object.h"

#include <functional>

class UCurveBase : public UObject
{
	DECLARE_CLASS(UCurveBase, UObject)

	// The earliest and latest key time over every channel; both 0 without keys.
	virtual void GetTimeRange(float& MinTime, float& MaxTime) const;
	// The curve's channels, in order.
	virtual TArray<const FRichCurve*> GetCurves() const { return {}; }

	// Registers an asset of CurveClass at ObjectPath ("/Game/Curves/C_Fade.C_Fade"): loading the path makes the
	// curve in its package and runs Author on it. The curve lives while something references it, as a loaded asset.
	static void RegisterCurveAsset(const FString& ObjectPath, UClass* CurveClass,
	                               std::function<void(UCurveBase&)> Author);
	template <typename T>
	static void RegisterCurveAsset(const FString& ObjectPath, std::function<void(T&)> Author)
	{
		RegisterCurveAsset(ObjectPath, T::StaticClass(),
		                   [Author = std::move(Author)](UCurveBase& Curve) { Author(static_cast<T&>(Curve)); });
	}
};
