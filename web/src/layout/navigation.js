// The workspace sidebar, in the order it is shown.
export const navigationSections = [
  {
    label: 'Build',
    items: [{ to: '/orchestrators/terminal', label: 'Terminal', icon: 'terminal' }],
  },
  {
    label: 'Workspace',
    items: [
      { to: '/dashboard', label: 'Dashboard', icon: 'grid', exact: true },
      { to: '/applications', label: 'Applications', icon: 'file' },
      { to: '/filings', label: 'Filings', icon: 'stack' },
      { to: '/onboarding', label: 'Onboarding', icon: 'flag' },
    ],
  },
];
