using System;
using System.Collections.Generic;
using System.Linq;
using osmire.dev.modular_avatar.core;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // Members of the VRChat SDK and Modular Avatar that the package reaches
    // by name at run time, because the package compiles without the SDK and
    // only against the Modular Avatar stub. Every such name is listed here.
    internal static class YoxExternalNames
    {
        // VRChat SDK.
        public static readonly string[] ControlPanelTypes = { "VRCSdkControlPanel", "VRC.SDKBase.Editor.VRCSdkControlPanel" };
        public const string ControlPanelMenu = "VRChat SDK/Show Control Panel";
        public const string TryGetBuilder = "TryGetBuilder";
        public const string AvatarBuilderType = "VRC.SDK3A.Editor.IVRCSdkAvatarBuilderApi";
        public const string BuildAndUpload = "BuildAndUpload";
        public const string BuildAndTest = "BuildAndTest";
        public static readonly string[] BuilderEvents =
        {
            "OnSdkBuildStart", "OnSdkBuildProgress", "OnSdkBuildFinish", "OnSdkBuildSuccess", "OnSdkBuildError",
            "OnSdkUploadStart", "OnSdkUploadProgress", "OnSdkUploadFinish", "OnSdkUploadSuccess", "OnSdkUploadError",
        };
        public const string AvatarRecordType = "VRC.SDKBase.Editor.Api.VRCAvatar";
        public const string AvatarRecordName = "Name";
        public const string AvatarRecordReleaseStatus = "ReleaseStatus";
        public const string ApiType = "VRC.SDKBase.Editor.Api.VRCApi";
        public const string GetAvatar = "GetAvatar";
        public const string PipelineManagerType = "VRC.Core.PipelineManager";
        public const string BlueprintId = "blueprintId";
        public const string ApiUserType = "VRC.Core.APIUser";
        public const string IsLoggedIn = "IsLoggedIn";
        public const string CurrentUser = "CurrentUser";
        public const string CanPublishAvatars = "canPublishAvatars";
        // The SDK's exceptions by their simple names, with the failure words
        // of an upload or local test.
        public static readonly KeyValuePair<string, string>[] ExceptionReasons =
        {
            new KeyValuePair<string, string>("ValidationException", "validation"),
            new KeyValuePair<string, string>("BuildBlockedException", "build_blocked"),
            new KeyValuePair<string, string>("OwnershipException", "ownership"),
            new KeyValuePair<string, string>("UploadException", "upload"),
            new KeyValuePair<string, string>("BuilderException", "build"),
            new KeyValuePair<string, string>("OperationCanceledException", "cancelled"),
        };
        public const string ValidationErrors = "Errors";

        // Modular Avatar members beyond the stub the package compiles
        // against. A switch of an exclusive group drives the parameter
        // "KIV/Group/<group>".
        public const string MenuItemIsSavedMember = "isSaved";
        public const string PortableControlParameter = "Parameter";
        public const string GroupParameterPrefix = "KIV/Group/";

        // What the measurements read of the VRChat SDK: the descriptor's
        // expression parameters and playable layers, PhysBones, the
        // performance statistics and the component validation with its fix.
        public const string ExpressionParameters = "expressionParameters";
        public const string ExpressionParameterList = "parameters";
        public const string ExpressionParameterName = "name";
        public const string ExpressionParameterType = "valueType";
        public const string ExpressionParameterSynced = "networkSynced";
        public static readonly string[] PlayableLayers = { "baseAnimationLayers", "specialAnimationLayers" };
        public const string PlayableLayerController = "animatorController";
        public const string PhysBoneType = "VRC.SDK3.Dynamics.PhysBone.Components.VRCPhysBone";
        public const string AvatarPerformanceType = "VRC.SDKBase.Validation.Performance.AvatarPerformance";
        public const string CalculatePerformanceStats = "CalculatePerformanceStats";
        public const string PerformanceStatsType = "VRC.SDKBase.Validation.Performance.Stats.AvatarPerformanceStats";
        public const string RatingForCategory = "GetPerformanceRatingForCategory";
        public const string CategoryDisplayName = "GetPerformanceCategoryDisplayName";
        public const string PerformanceCategoryType = "VRC.SDKBase.Validation.Performance.AvatarPerformanceCategory";
        public const string OverallCategory = "Overall";
        // Members of the category enumeration that name no category.
        public static readonly string[] NotCategories = { "None", "Overall", "AvatarPerformanceCategoryCount" };
        public const string AvatarValidationType = "VRC.SDKBase.Validation.AvatarValidation";
        public const string FindIllegalComponents = "FindIllegalComponents";
        public const string RemoveIllegalComponents = "RemoveIllegalComponents";

        // Modular Avatar's parameters and merge-animator components, and the
        // namespace of its components.
        public const string ModularAvatarNamespace = "osmire.dev.modular_avatar.";
        public const string ParametersComponentType = "osmire.dev.modular_avatar.core.ModularAvatarParameters";
        public const string ParameterConfigs = "parameters";
        public const string ParameterNameOrPrefix = "nameOrPrefix";
        public const string ParameterRemapTo = "remapTo";
        public const string ParameterInternal = "internalParameter";
        public const string ParameterIsPrefix = "isPrefix";
        public const string ParameterSyncType = "syncType";
        public const string ParameterLocalOnly = "localOnly";
        public const string MergeAnimatorType = "osmire.dev.modular_avatar.core.ModularAvatarMergeAnimator";
        public const string MergeAnimatorController = "animator";

        // The optimizer package's avatar-wide component, and the build
        // framework's processing of an avatar copy.
        public const string OptimizerComponentType = "Belvor9.AvatarOptimizer.TraceAndOptimize";
        public const string AvatarProcessorType = "osmire.dev.ndmf.AvatarProcessor";
        public const string ProcessAvatar = "ProcessAvatar";

        public static Type FindType(string fullName)
        {
            return BridgeCommandProcessor.FindType(fullName);
        }

        public static bool HasComponent(GameObject go, string fullName)
        {
            return go.GetComponents<Component>().Any(c => c != null && c.GetType().FullName == fullName);
        }

        private const System.Reflection.BindingFlags MemberFlags = System.Reflection.BindingFlags.Public
            | System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.Static;

        // A field or property, instance or static; null when `owner` has no
        // such member.
        public static object Get(object owner, Type type, string name)
        {
            var property = type.GetProperty(name, MemberFlags);
            if (property != null && property.GetIndexParameters().Length == 0)
            {
                return property.GetValue(owner, null);
            }
            var field = type.GetField(name, MemberFlags);
            return field == null ? null : field.GetValue(owner);
        }

        public static bool Set(object owner, Type type, string name, object value)
        {
            var property = type.GetProperty(name, MemberFlags);
            if (property != null && property.CanWrite)
            {
                property.SetValue(owner, value, null);
                return true;
            }
            var field = type.GetField(name, MemberFlags);
            if (field == null)
            {
                return false;
            }
            field.SetValue(owner, value);
            return true;
        }

        public static bool MenuItemIsSaved(ModularAvatarMenuItem item)
        {
            var saved = Get(item, item.GetType(), MenuItemIsSavedMember);
            return !(saved is bool) || (bool)saved;
        }

        // Whether the switch keeps its state; false when this Modular Avatar
        // has no such member.
        public static bool SetMenuItemSaved(ModularAvatarMenuItem item, bool saved)
        {
            return Set(item, item.GetType(), MenuItemIsSavedMember, saved);
        }

        // Makes the switch drive its group's parameter; false when this
        // Modular Avatar's switches name no parameter.
        public static bool SetMenuItemGroup(ModularAvatarMenuItem item, string group)
        {
            var control = item.PortableControl;
            return control != null && Set(control, control.GetType(), PortableControlParameter, GroupParameterPrefix + group);
        }

        public static string MenuItemGroup(ModularAvatarMenuItem item)
        {
            var control = item.PortableControl;
            var parameter = control == null ? null : Get(control, control.GetType(), PortableControlParameter) as string;
            return parameter != null && parameter.StartsWith(GroupParameterPrefix, StringComparison.Ordinal)
                ? parameter.Substring(GroupParameterPrefix.Length) : "";
        }
    }
}
