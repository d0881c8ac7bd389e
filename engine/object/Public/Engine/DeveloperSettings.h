// UDeveloperSettings: the base of settings classes. Their values live in config members of the class default
// object, read through GetDefault<T>() from any thread once made (make it on the game thread first).
#pragma once

#include "UObject/ClassBuilder.h"

class UDeveloperSettings : public UObject
{
	DECLARE_CLASS(UDeveloperSettings, UObject)
	static void RegisterReflection(TClassBuilder<UDeveloperSettings>& B) { B.ClassFlags(CLASS_Abstract); }

	// Where a settings page would list the class: container, category, section.
	virtual FName GetContainerName() const { return "Project"; }
	// "Game" unless the class sets CategoryName or overrides this.
	virtual FName GetCategoryName() const { return CategoryName.IsNone() ? FName("Game") : CategoryName; }
	virtual FName GetSectionName() const { return SectionName.IsNone() ? GetClass()->GetFName() : SectionName; }

protected:
	FName CategoryName;
	FName SectionName;
};
