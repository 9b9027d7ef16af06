import { platformText } from '../platform-words.js';

// The workspace sidebar, in the order it is shown.
export const navigationSections = [
  {
    label: 'Build',
    items: [
      { to: '/orchestrators/terminal', label: 'Terminal', icon: 'terminal' },
      { to: '/build', label: 'Build', icon: 'hammer' },
      { to: '/dashboard/decisions', label: 'Decisions', icon: 'check' },
    ],
  },
  {
    label: 'Workspace',
    items: [
      { to: '/dashboard', label: 'Dashboard', icon: 'grid', exact: true },
      { to: '/applications', label: 'Applications', icon: 'file' },
      { to: '/filings', label: 'Filings', icon: 'stack' },
    ],
  },
  {
    label: platformText('This Mac'),
    items: [
      { to: '/dashboard/offline-work', label: 'Local models', icon: 'cloud' },
      { to: '/dashboard/settings', label: 'Settings', icon: 'gear' },
    ],
  },
];
