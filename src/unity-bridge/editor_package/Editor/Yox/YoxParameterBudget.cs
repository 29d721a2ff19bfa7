namespace Kiv.Editor.Bridge
{
    // The expression-parameter budget of each prefab candidate. Nothing of it
    // runs through the production bridge command yet.
    internal static class YoxParameterBudget
    {
    }
}
